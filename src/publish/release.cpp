#include "publish/release.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/launcher.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/walk.h"
#include "publish/service_reply.h"

namespace tavu::publish {

namespace fs = std::filesystem;

namespace {

// Files are hashed in pieces of this size, so memory stays flat whatever a file's size.
constexpr size_t kHashChunk = 1 << 20;

std::string fileError(const char* op, const fs::path& p) {
  return std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Hashes a whole file in one streamed pass; sets the entry's size and hash.
bool hashFile(const fs::path& p, std::vector<char>& buffer, install::FileEntry& entry, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> f(platform::openFile(p, "rb"));
  if (!f) {
    error = fileError("open", p);
    return false;
  }
  std::setvbuf(f.get(), nullptr, _IONBF, 0);  // reads go straight into the buffer
  platform::Sha256 hash;
  int64_t size = 0;
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
    hash.update(buffer.data(), n);
    size += int64_t(n);
    if (n == buffer.size()) continue;
    if (std::ferror(f.get())) {
      error = fileError("read", p);
      return false;
    }
    break;
  }
  entry.size = size;
  entry.sha256 = hash.hexDigest();
  return true;
}

// The walk skips what it cannot list; a folder that cannot be listed must fail the publish instead.
bool listable(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) return true;
  error = "open " + platform::pathText(folder) + ": " + ec.message();
  return false;
}

bool haveBlob(Launcher& l, const std::string& sha256) {
  platform::HttpRequest head;
  head.method = "HEAD";
  head.url = l.config.serviceUrl + "/game/blob/" + sha256;
  head.timeout = l.config.timings.publishRequestLimit;
  int status = 0;
  std::string ignored;
  return l.http.send(head, status, nullptr, ignored) && status == 200;
}

}  // namespace

bool isReleaseFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::status(dir / "Game.exe", ec))) return false;
  auto index = fs::status(dir / "web" / "index.html", ec);
  return !ec && fs::exists(index) && !fs::is_directory(index);
}

bool collectRelease(const fs::path& dir, std::vector<ReleaseFile>& files, std::string& error) {
  files.clear();
  std::string failure;
  if (!listable(dir, failure)) {
    error = failure;
    return false;
  }
  std::vector<char> buffer(kHashChunk);
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    if (!failure.empty()) return false;  // the walk goes on to the end; nothing more is looked at
    if (e.folder) return listable(dir / e.relative, failure);  // entered whatever its name
    if (!e.regular) return false;  // links are never followed; devices, pipes and sockets are no content
    std::string path = platform::pathText(e.relative);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (e.name.starts_with('.') || path == "config.json") return false;
    ReleaseFile f;
    f.relative = e.relative;
    f.entry.path = std::move(path);
    if (hashFile(dir / e.relative, buffer, f.entry, failure)) files.push_back(std::move(f));
    return false;
  });
  if (!failure.empty()) {
    error = failure;
    return false;
  }
  // By the bytes of the paths: "A" before "a", "-" and "." before "/".
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.entry.path < b.entry.path; });
  return true;
}

std::string releaseDigest(const std::vector<install::FileEntry>& entries) {
  platform::Sha256 hash;
  for (const auto& e : entries) {
    hash.update(e.path.data(), e.path.size());
    hash.update(e.sha256.data(), e.sha256.size());
  }
  return hash.hexDigest();
}

std::string releaseVersion(const std::tm& t, const std::string& digest) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d-%02d%02d-", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return text + digest.substr(0, 6);
}

std::tm localNow() {
  // std::localtime shares one result between its callers; nothing else in the launcher calls it.
  static std::mutex mutex;
  std::time_t now = std::time(nullptr);
  std::lock_guard lock(mutex);
  const std::tm* t = std::localtime(&now);
  return t ? *t : std::tm{};
}

bool publish(Launcher& l, const fs::path& dir, const std::string& token, std::string& error) {
  std::vector<ReleaseFile> files;
  if (!collectRelease(dir, files, error)) return false;

  install::Manifest release;
  release.filesNull = false;
  for (const auto& f : files) {
    release.files.push_back(f.entry);
    release.total += f.entry.size;
  }
  release.version = releaseVersion(localNow(), releaseDigest(release.files));
  l.status.update([&](Progress& p, auto&) { p.total = release.total; });

  const std::string bearer = "Bearer " + token;
  const auto limit = l.config.timings.publishRequestLimit;
  int64_t done = 0;
  for (const auto& f : files) {
    const auto& entry = f.entry;
    l.status.update([&](Progress& p, auto&) { p.file = entry.path; });
    if (!haveBlob(l, entry.sha256)) {
      // Sent from the file in pieces, never held whole in memory.
      platform::HttpRequest put;
      put.method = "PUT";
      put.url = l.config.serviceUrl + "/api/admin/blob/" + entry.sha256;
      put.headers = {{"Authorization", bearer}, {"Content-Type", "application/octet-stream"}};
      put.bodyFile = dir / f.relative;
      put.bodySize = entry.size;
      put.timeout = limit;
      ServiceReply reply;
      if (!sendForReply(l.http, put, reply, error)) return false;
      if (reply.status != 200) {
        error = "העלאת " + entry.path + " נכשלה: " + reply.text;
        return false;
      }
    }
    done += entry.size;
    l.status.update([&](Progress& p, auto&) { p.done = done; });
  }

  platform::HttpRequest post;
  post.method = "POST";
  post.url = l.config.serviceUrl + "/api/admin/release";
  post.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
  post.body = "{\"manifest\":" + install::manifestJSON(release) + "}";
  post.timeout = limit;
  ServiceReply reply;
  if (!sendForReply(l.http, post, reply, error)) return false;
  if (reply.status != 200) {
    error = "פרסום נכשל: " + reply.text;
    return false;
  }
  return true;
}

}  // namespace tavu::publish
