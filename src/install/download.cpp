#include "install/download.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "core/transport.h"
#include "install/check.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

BlobWriter::BlobWriter(fs::path target, FileEntry entry) : target_(std::move(target)), entry_(std::move(entry)) {
  part_ = target_;
  part_ += ".part";
}

BlobWriter::~BlobWriter() {
  if (file_) std::fclose(file_);
}

Error BlobWriter::diskError(const char* op, const fs::path& p) const {
  return Error(ErrorKind::disk, std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno));
}

Error BlobWriter::begin(const fs::path& installDir) {
  // Every folder between the install folder and the file must be a real folder: a link planted there
  // would carry the write outside.
  fs::path folder = installDir;
  for (const auto& element : target_.parent_path().lexically_relative(installDir)) {
    if (element == ".") continue;
    folder /= element;
    if (platform::isLink(folder))
      return Error(ErrorKind::unsafePath, platform::pathText(folder) + " is a link");
  }
  std::string reason;
  if (!platform::makeFolders(target_.parent_path(), reason)) return Error(ErrorKind::disk, reason);
  file_ = platform::createNewFile(part_, reason);
  if (!file_) return Error(ErrorKind::disk, "open " + platform::pathText(part_) + ": " + reason);
  std::setvbuf(file_, nullptr, _IONBF, 0);
  buffer_.reserve(kBlobBuffer);
  return Error();
}

Error BlobWriter::flush() {
  if (buffer_.empty()) return Error();
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) return diskError("write", part_);
  buffer_.clear();
  return Error();
}

void BlobWriter::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(part_, ec);
}

Error BlobWriter::write(const char* data, size_t size) {
  hash_.update(data, size);
  received_ += int64_t(size);
  if (received_ > entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  while (size > 0) {
    size_t n = std::min(size, kBlobBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
    if (buffer_.size() == kBlobBuffer)
      if (Error e = flush(); !e.ok()) return e;
  }
  return Error();
}

void BlobWriter::abandon() {
  if (!file_) return;
  flush();
  std::fclose(file_);
  file_ = nullptr;
}

Error BlobWriter::finish() {
  if (Error e = flush(); !e.ok()) {
    abandon();
    return e;
  }
  std::string reason;
  if (!platform::syncFile(file_, reason)) {
    abandon();
    return Error(ErrorKind::disk, "flush " + platform::pathText(part_) + ": " + reason);
  }
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) return diskError("close", part_);
  if (hash_.hexDigest() != entry_.sha256) {
    discard();
    return Error(ErrorKind::integrity);
  }
  // A blob shorter than its entry cannot be the entry's file, even when the manifest's hash is the
  // blob's: the next check would find the size wrong and ask for it again, for ever.
  if (received_ != entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  std::error_code ec;
  fs::remove(target_, ec);
  fs::rename(part_, target_, ec);
  if (ec) return Error(ErrorKind::disk, "rename " + platform::pathText(part_) + ": " + ec.message());
  return Error();
}

Error fetchBlob(const TaskContext& c, const FileEntry& entry, const std::function<void(int64_t)>& progress) {
  BlobWriter writer(targetPath(c.config.installDir, entry.path), entry);
  Error stop;  // why the sink stopped the transfer
  int replied = 0;  // the reply's status, as the sink saw it

  platform::BodySink sink;
  sink.begin = [&](int s) {
    replied = s;
    // An error reply's body is never read: its status is the attempt's error, at once, however slowly
    // the body would come.
    if (s != 200) {
      stop = Error::http(s);
      sink.stopped = stop.detail();
      return false;
    }
    stop = writer.begin(c.config.installDir);
    if (!stop.ok()) sink.stopped = stop.detail();
    return stop.ok();
  };
  sink.write = [&](const char* data, size_t size) {
    stop = writer.write(data, size);
    if (!stop.ok()) {
      sink.stopped = stop.technical();
      return false;
    }
    progress(writer.received());
    return true;
  };

  platform::HttpRequest req;
  req.url = c.config.serviceUrl + "/game/blob/" + entry.sha256;
  req.stallLimit = c.config.timings.blobStallLimit;
  std::string transport;
  platform::NetFailure failure = platform::NetFailure::none;
  int status = 0;
  bool ok = c.http.send(req, status, &sink, transport, &failure);

  if (!stop.ok()) {
    // A write or open failure: what arrived stays in the part file, which the next successful
    // download's clean-up removes. A blob that ran too long has gone already.
    writer.abandon();
    return stop;
  }
  if (!ok) {
    writer.abandon();
    return transportError(failure, transport);
  }
  if (replied != 200 || !writer.begun()) return Error(ErrorKind::connection, "no reply");  // never rename nothing
  return writer.finish();
}

Error download(const TaskContext& c) {
  if (Error e = check(c, startCheck(c.status)); !e.ok()) return e;

  Manifest remote = c.status.update([](Progress&, std::optional<Manifest>& r) { return r.value_or(Manifest{}); });
  Needed need = needed(c.config.installDir, remote);
  c.status.update([&](Progress& p, auto&) {
    p.total = need.bytes;
    p.done = 0;
  });

  const auto start = std::chrono::steady_clock::now();
  int64_t completed = 0;
  auto progress = [&](int64_t received) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.status.update([&](Progress& p, auto&) {
      p.done = completed + received;
      if (elapsed > 0.2) p.speed = double(p.done) / elapsed;
    });
  };

  const auto& waits = c.config.timings.blobWaits;
  std::set<fs::path> folders;  // where files were renamed into place
  for (const auto& entry : need.files) {
    if (unsafePath(entry.path)) return Error(ErrorKind::unsafePath, {}, entry.path);
    c.status.update([&](Progress& p, auto&) { p.file = entry.path; });
    Error attempt;
    bool fetched = false;
    for (size_t k = 0; k < waits.size() && !fetched; k++) {
      attempt = fetchBlob(c, entry, progress);
      fetched = attempt.ok();
      if (attempt.kind() == ErrorKind::unsafePath) return attempt;  // no attempt can mend a planted link
      if (!fetched) std::this_thread::sleep_for(waits[k]);
    }
    if (!fetched) return attempt.in(entry.path);
    completed += entry.size;
    folders.insert(targetPath(c.config.installDir, entry.path).parent_path());
  }

  // Clean-up: every file the release does not name goes, at any depth, except the launcher's own two.
  // Where the file system ignores letter case, so does the comparison: "Data/a.bin" of the release is
  // the "data/a.bin" on disk.
  const bool fold = platform::pathsIgnoreCase();
  auto key = [&](const fs::path& relative) {
    std::string text = platform::pathText(relative);
    return fold ? foldCase(text) : text;
  };
  std::set<std::string> keep{key(fs::path(kLocalManifestName)), key(fs::path("config.json"))};
  for (const auto& f : remote.files) keep.insert(key(nativeRelative(f.path)));
  platform::walkTree(c.config.installDir, [&](const platform::WalkEntry& e) {
    if (!e.folder && !keep.count(key(e.relative))) {
      std::error_code ec;
      fs::remove(c.config.installDir / e.relative, ec);
    }
    return true;
  });

  // Every file is on the disk before the record that names it.
  for (const auto& folder : folders) platform::syncFolder(folder);
  std::string writeError;
  if (!platform::writeFileAtomic(c.config.installDir / kLocalManifestName, manifestJSON(remote), 0644, writeError))
    return Error(ErrorKind::disk, writeError);
  return Error();
}

}  // namespace tavu::install
