#include "install/blob_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/sha256.h"
#include "install/paths.h"
#include "install/write_pipeline.h"
#include "platform/file_fault.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

// A file operation's failure as the player's kind of it: a full volume, a file another program holds, a
// place the launcher may not write to, or another disk failure.
Error fileError(std::string detail, platform::FileFault fault) {
  switch (fault) {
    case platform::FileFault::noSpace: return Error(ErrorKind::noSpace, std::move(detail));
    case platform::FileFault::inUse: return Error(ErrorKind::fileInUse, std::move(detail));
    case platform::FileFault::denied: return Error(ErrorKind::noPermission, std::move(detail));
    default: return Error(ErrorKind::disk, std::move(detail));
  }
}

// Reads `f` from its start to its end into `hash`; false when a read fails.
bool hashAll(std::FILE* f, Sha256& hash, int64_t& read) {
  std::rewind(f);
  std::vector<char> chunk(kBlobBuffer);
  read = 0;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), f)) {
    hash.update(chunk.data(), n);
    read += int64_t(n);
  }
  return std::ferror(f) == 0;
}

}  // namespace

fs::path partPath(const fs::path& installDir, const FileEntry& entry) {
  // Named by what it will hold, in a few bytes whatever the entry's path (a name near the system's limit
  // would pass it with a suffix) or hash text: a part file left by an earlier attempt is found again by
  // its content, also when a later release names that content by another path.
  return stagingFolder(installDir) / (sha256Hex(entry.sha256 + "\n" + std::to_string(entry.size)) + ".part");
}

BlobWriter::BlobWriter(const fs::path& installDir, FileEntry entry)
    : installDir_(installDir),
      target_(targetPath(installDir, entry.path)), part_(partPath(installDir, entry)), entry_(std::move(entry)) {}

BlobWriter::~BlobWriter() {
  if (pipeline_) pipeline_->close();
  if (file_) std::fclose(file_);
}

Error BlobWriter::diskError(const char* op, const fs::path& p) const {
  const platform::FileFault fault = platform::lastFileFault();
  return fileError(std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno), fault);
}

Error BlobWriter::checkFolders() {
  // Every folder between the install folder and the file must be a real folder: a link planted there
  // would carry the write outside. So must the staging folder, where the part file is written.
  const fs::path staging = part_.parent_path();
  if (platform::isLink(staging)) return Error(ErrorKind::unsafePath, platform::pathText(staging) + " is a link");
  std::string reason;
  if (!platform::makeFolders(staging, reason)) return fileError(reason, platform::lastFileFault());
  fs::path folder = installDir_;
  for (const auto& element : target_.parent_path().lexically_relative(installDir_)) {
    if (element == ".") continue;
    folder /= element;
    if (platform::isLink(folder))
      return Error(ErrorKind::unsafePath, platform::pathText(folder) + " is a link");
  }
  if (!platform::makeFolders(target_.parent_path(), reason)) return fileError(reason, platform::lastFileFault());
  return Error();
}

Error BlobWriter::prepare() {
  if (Error e = checkFolders(); !e.ok()) return e;
  hash_ = std::make_unique<Sha256>();
  received_ = offset_ = 0;
  std::error_code ec;
  auto st = fs::symlink_status(part_, ec);
  if (ec || !fs::exists(st)) return Error();
  auto size = fs::is_regular_file(st) ? int64_t(fs::file_size(part_, ec)) : -1;
  std::string reason;
  std::FILE* f = (!ec && size > 0 && size <= entry_.size) ? platform::openExistingFile(part_, size, reason) : nullptr;
  if (!f) {
    platform::removeFile(part_, reason);  // a link goes as an entry; what it points to stays
    return Error();
  }
  int64_t read = 0;
  bool failed = !hashAll(f, *hash_, read);
  std::fclose(f);
  if (failed || read != size) {
    hash_ = std::make_unique<Sha256>();
    platform::removeFile(part_, reason);
    return Error();
  }
  received_ = offset_ = size;
  return Error();
}

Error BlobWriter::start() {
  if (Error e = checkFolders(); !e.ok()) return e;
  hash_ = std::make_unique<Sha256>();
  received_ = offset_ = 0;
  return begin(200, "");
}

Error BlobWriter::begin(int status, const std::string& contentRange) {
  std::string reason;
  const std::string expected = "bytes " + std::to_string(offset_) + "-";
  if (status == 206 && offset_ > 0 && contentRange.rfind(expected, 0) == 0) {
    file_ = platform::openExistingFile(part_, offset_, reason);
    if (!file_) return fileError("open " + platform::pathText(part_) + ": " + reason, platform::lastFileFault());
  } else if (status == 200) {
    // The whole blob comes again: whatever the part file held is dropped.
    hash_ = std::make_unique<Sha256>();
    received_ = offset_ = 0;
    file_ = platform::createNewFile(part_, reason);
    if (!file_) return fileError("open " + platform::pathText(part_) + ": " + reason, platform::lastFileFault());
  } else {
    if (status == 206 || status == 416) discard();  // a range the part file cannot take: start over next time
    return Error::http(status);
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // A small blob needs no more than its own size: thousands of them then never ask for a whole piece each.
  buffer_.reserve(size_t(std::clamp<int64_t>(entry_.size - offset_, 1, int64_t(kBlobBuffer))));
  if (entry_.size - offset_ >= kPipelineFrom) pipeline_ = std::make_unique<WritePipeline>(file_, hash_.get(), offset_);
  return Error();
}

Error BlobWriter::adoptWhole() { return begin(206, "bytes " + std::to_string(offset_) + "-"); }

Error BlobWriter::flush() {
  if (pipeline_) {
    // Everything still queued is hashed and written before the pipeline's thread ends.
    bool ok = (buffer_.empty() || pipeline_->push(buffer_)) & pipeline_->close();
    buffer_.clear();
    Error e = ok ? Error() : pipelineError();
    pipeline_.reset();
    return e;
  }
  if (buffer_.empty()) return Error();
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) return diskError("write", part_);
  buffer_.clear();
  return Error();
}

Error BlobWriter::pipelineError() const {
  return fileError("write " + platform::pathText(part_) + ": " + (pipeline_ ? pipeline_->failure() : ""),
                   pipeline_ ? pipeline_->fault() : platform::FileFault::other);
}

void BlobWriter::discard() {
  if (pipeline_) pipeline_->close();
  pipeline_.reset();
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::string ignored;
  platform::removeFile(part_, ignored);
}
Error BlobWriter::write(const char* data, size_t size) {
  received_ += int64_t(size);
  if (received_ > entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  if (!pipeline_) hash_->update(data, size);
  while (size > 0) {
    size_t n = std::min(size, kBlobBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
    if (buffer_.size() == kBlobBuffer) {
      Error e = pipeline_ ? (pipeline_->push(buffer_) ? Error() : pipelineError()) : flush();
      if (!e.ok()) return e;
    }
  }
  return Error();
}

void BlobWriter::abandon() {
  if (!file_) return;
  flush();
  std::fclose(file_);
  file_ = nullptr;
}

Error BlobWriter::close(bool flushToDisk) {
  if (Error e = flush(); !e.ok()) {
    abandon();
    return e;
  }
  std::string reason;
  if (flushToDisk && !platform::syncFile(file_, reason)) {
    const platform::FileFault fault = platform::lastFileFault();
    abandon();
    return fileError("flush " + platform::pathText(part_) + ": " + reason, fault);
  }
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) return diskError("close", part_);
  if (hash_->hexDigest() != entry_.sha256) {
    discard();
    return Error(ErrorKind::integrity);
  }
  // A blob shorter than its entry cannot be the entry's file, even when the manifest's hash is the
  // blob's: the next check would find the size wrong and ask for it again, for ever.
  if (received_ != entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  if (!asHashed()) {
    discard();
    return Error(ErrorKind::integrity, "the part file changed on the disk");
  }
  return Error();
}

bool BlobWriter::asHashed() const {
  // Nothing is placed that the disk does not hold as it was hashed. A part file that was continued is
  // hashed again from the disk, whole: its first bytes were read before the transfer and could have
  // changed since (another program cutting it short leaves a hole of zeros once the rest is written).
  // One written here in one go is held to its size.
  std::error_code ec;
  if (int64_t(fs::file_size(part_, ec)) != received_ || ec) return false;
  if (offset_ == 0) return true;
  std::FILE* f = platform::openFile(part_, "rb");
  if (!f) return false;
  Sha256 again;
  int64_t read = 0;
  bool ok = hashAll(f, again, read);
  std::fclose(f);
  return ok && read == received_ && again.hexDigest() == entry_.sha256;
}

Error BlobWriter::seal() { return close(false); }

Error BlobWriter::finish(const std::function<void()>& beforePlace) {
  if (Error e = close(true); !e.ok()) return e;
  if (beforePlace) beforePlace();
  return placePart(part_, target_);
}

Error placePart(const fs::path& part, const fs::path& target) {
  // The rename replaces a file or link of the target's name, also a read-only one (Windows refuses to
  // replace that as it is). An empty folder of that name goes first, as a rename cannot replace it.
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove(target, ec);
  std::string reason;
  if (!platform::replaceFile(part, target, reason)) return fileError(reason, platform::lastReplaceFault());
  return Error();
}

int64_t partBytes(const fs::path& installDir, const std::vector<const FileEntry*>& files) {
  int64_t sum = 0;
  for (const FileEntry* f : files) {
    const fs::path part = partPath(installDir, *f);
    std::error_code ec;
    auto st = fs::symlink_status(part, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    auto size = int64_t(fs::file_size(part, ec));
    if (!ec && size <= f->size) sum += size;
  }
  return sum;
}

}  // namespace tavu::install
