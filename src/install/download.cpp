#include "install/download.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "host/launcher.h"
#include "install/check.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

struct PartFile {
  std::FILE* f = nullptr;
  ~PartFile() { close(); }
  bool close() {
    if (!f) return true;
    bool ok = std::fclose(f) == 0;
    f = nullptr;
    return ok;
  }
};

std::string fileError(const char* op, const fs::path& p) {
  return std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno);
}

}  // namespace

bool fetchBlob(Launcher& l, const FileEntry& entry, const std::function<void(int64_t)>& progress, std::string& error) {
  const fs::path target = targetPath(l.config.installDir, entry.path);
  fs::path part = target;
  part += ".part";

  PartFile out;
  bool opened = false, tooLong = false;
  int64_t received = 0;
  platform::Sha256 hash;
  std::vector<char> buffer;
  buffer.reserve(kBlobBuffer);
  std::string stopText;
  int status = 0;

  auto flush = [&]() -> bool {
    if (buffer.empty()) return true;
    if (std::fwrite(buffer.data(), 1, buffer.size(), out.f) != buffer.size()) {
      stopText = fileError("write", part);
      return false;
    }
    buffer.clear();
    return true;
  };

  platform::BodySink sink;
  sink.begin = [&](int s) {
    status = s;
    if (s != 200) return true;  // the body is read and dropped; the status is the error
    std::string ignored;
    platform::makeFolders(target.parent_path(), ignored);
    out.f = platform::openFile(part, "w+b");
    if (!out.f) {
      sink.stopped = stopText = fileError("open", part);
      return false;
    }
    opened = true;
    std::setvbuf(out.f, nullptr, _IONBF, 0);
    return true;
  };
  sink.write = [&](const char* data, size_t size) {
    if (status != 200) return true;
    // Counted and hashed as the bytes arrive; written in 256 KiB pieces.
    hash.update(data, size);
    received += int64_t(size);
    if (received > entry.size) {
      tooLong = true;
      sink.stopped = "גודל קובץ שגוי";
      return false;
    }
    while (size > 0) {
      size_t n = std::min(size, kBlobBuffer - buffer.size());
      buffer.insert(buffer.end(), data, data + n);
      data += n;
      size -= n;
      if (buffer.size() == kBlobBuffer && !flush()) {
        sink.stopped = stopText;
        return false;
      }
    }
    progress(received);
    return true;
  };

  platform::HttpRequest req;
  req.url = l.config.serviceUrl + "/game/blob/" + entry.sha256;
  req.stallLimit = l.config.timings.blobStallLimit;
  std::string transport;
  bool ok = l.http.send(req, status, &sink, transport);
  std::error_code ec;

  if (tooLong) {
    out.close();
    fs::remove(part, ec);
    error = "גודל קובץ שגוי";
    return false;
  }
  if (!ok) {
    // A read, write or open failure: what arrived stays in the part file, which the next successful
    // download's clean-up removes.
    if (opened && stopText.empty()) flush();
    out.close();
    error = stopText.empty() ? transport : stopText;
    return false;
  }
  if (status != 200) {
    error = "HTTP " + std::to_string(status);
    return false;
  }
  if (!opened) {  // a client that never reported the status: cannot happen, but never rename nothing
    error = "no reply";
    return false;
  }
  if (!flush()) {
    out.close();
    error = stopText;
    return false;
  }
  if (!out.close()) {
    error = fileError("close", part);
    return false;
  }
  if (hash.hexDigest() != entry.sha256) {
    fs::remove(part, ec);
    error = "בדיקת שלמות נכשלה";
    return false;
  }
  fs::remove(target, ec);
  fs::rename(part, target, ec);
  if (ec) {
    error = "rename " + platform::pathText(part) + ": " + ec.message();
    return false;
  }
  return true;
}

bool download(Launcher& l, std::string& error) {
  if (!check(l, error)) return false;

  Manifest remote = l.status.update([](Progress&, std::optional<Manifest>& r) { return r.value_or(Manifest{}); });
  Needed need = needed(l.config.installDir, remote);
  l.status.update([&](Progress& p, auto&) {
    p.total = need.bytes;
    p.done = 0;
  });

  const auto start = std::chrono::steady_clock::now();
  int64_t completed = 0;
  auto progress = [&](int64_t received) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    l.status.update([&](Progress& p, auto&) {
      p.done = completed + received;
      if (elapsed > 0.2) p.speed = double(p.done) / elapsed;
    });
  };

  const auto& waits = l.config.timings.blobWaits;
  for (const auto& entry : need.files) {
    if (unsafePath(entry.path)) {
      error = "קובץ לא חוקי ברשימת הקבצים";
      return false;
    }
    l.status.update([&](Progress& p, auto&) { p.file = entry.path; });
    std::string attemptError;
    bool fetched = false;
    for (size_t k = 0; k < waits.size() && !fetched; k++) {
      fetched = fetchBlob(l, entry, progress, attemptError);
      if (!fetched) std::this_thread::sleep_for(waits[k]);
    }
    if (!fetched) {
      error = "ההורדה של " + entry.path + " נכשלה: " + attemptError;
      return false;
    }
    completed += entry.size;
  }

  // Clean-up: every file the release does not name goes, at any depth, except the launcher's own two.
  std::set<fs::path> keep{fs::path(kLocalManifestName), fs::path("config.json")};
  for (const auto& f : remote.files) keep.insert(nativeRelative(f.path));
  platform::walkTree(l.config.installDir, [&](const platform::WalkEntry& e) {
    if (!e.folder && !keep.count(e.relative)) {
      std::error_code ec;
      fs::remove(l.config.installDir / e.relative, ec);
    }
    return true;
  });

  return platform::writeFileAtomic(l.config.installDir / kLocalManifestName, manifestJSON(remote), 0644, error);
}

}  // namespace tavu::install
