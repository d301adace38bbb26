#include "publish/release.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/manifest.h"
#include "core/transport.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "common/sha256.h"
#include "platform/walk.h"
#include "publish/file_pass.h"
#include "publish/service_reply.h"
#include "publish/signing_key.h"

namespace tavu::publish {

namespace fs = std::filesystem;

namespace {

// The most of the service's current manifest that is read.
constexpr size_t kCurrentManifestLimit = size_t(8) << 20;

// The walk skips what it cannot list; a folder that cannot be listed must fail the publish instead.
Error listable(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) return Error();
  return Error(ErrorKind::disk, "open " + platform::pathText(folder) + ": " + ec.message());
}

// The "published" time of the service's current release: 0 when there is none, when it has no such
// member or when its reply is no manifest. A transfer that fails is an error: a release published without
// knowing the current one's time could come out earlier than it.
Error currentPublished(const TaskContext& c, int64_t& published) {
  published = 0;
  platform::HttpRequest get;
  get.url = c.config.serviceUrl + "/game/manifest.json";
  get.timeout = c.config.timings.publishRequestLimit;
  std::string body;
  bool cut = false;
  platform::BodySink sink;
  sink.write = [&](const char* data, size_t size) {
    if (body.size() + size > kCurrentManifestLimit) {
      cut = true;
      sink.stopped = "manifest too large";
      return false;
    }
    body.append(data, size);
    return true;
  };
  int status = 0;
  std::string error;
  platform::NetFailure failure = platform::NetFailure::none;
  if (!c.http.send(get, status, &sink, error, &failure)) {
    if (cut) return Error();
    return transportError(failure, error);
  }
  Manifest current;
  if (status == 200 && parseManifest(body, current, error)) published = std::max<int64_t>(current.published, 0);
  return Error();
}

bool haveBlob(const TaskContext& c, const std::string& sha256) {
  platform::HttpRequest head;
  head.method = "HEAD";
  head.url = c.config.serviceUrl + "/game/blob/" + sha256;
  head.timeout = c.config.timings.publishRequestLimit;
  int status = 0;
  std::string ignored;
  return c.http.send(head, status, nullptr, ignored) && status == 200;
}

// Uploads a blob held in memory unless the service has it already; a refusal names `path`.
Error uploadBlob(const TaskContext& c, const std::string& bearer, const std::string& sha256, const std::string& bytes,
                 const std::string& path) {
  if (haveBlob(c, sha256)) return Error();
  platform::HttpRequest put;
  put.method = "PUT";
  put.url = c.config.serviceUrl + "/api/admin/blob/" + sha256;
  put.headers = {{"Authorization", bearer}, {"Content-Type", "application/octet-stream"}};
  put.body = bytes;
  put.timeout = c.config.timings.publishRequestLimit;
  ServiceReply reply;
  if (Error e = sendForReply(c.http, put, reply); !e.ok()) return e;
  if (reply.status != 200) return Error(ErrorKind::refused, reply.text, path, reply.status);
  return Error();
}

}  // namespace

bool isReleaseFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::status(dir / "Game.exe", ec))) return false;
  auto index = fs::status(dir / "web" / "index.html", ec);
  return !ec && fs::exists(index) && !fs::is_directory(index);
}

Error collectRelease(const fs::path& dir, std::vector<ReleaseFile>& files) {
  files.clear();
  Error failure = listable(dir);
  if (!failure.ok()) return failure;
  FilePass pass;
  platform::walkTree(dir, [&](const platform::WalkEntry& e) {
    if (!failure.ok()) return false;  // the walk goes on to the end; nothing more is looked at
    if (e.folder) {
      failure = listable(dir / e.relative);
      return failure.ok();  // entered whatever its name
    }
    if (e.link) {
      // A link would be skipped by the walk, and players would get a release without the file it names
      // (Game.exe itself, say): the publish fails instead.
      std::string path = platform::pathText(e.relative);
      std::replace(path.begin(), path.end(), '\\', '/');
      failure = Error(ErrorKind::unsafePath, "a link", path);
      return false;
    }
    if (!e.regular) return false;  // devices, pipes and sockets are no content
    std::string path = platform::pathText(e.relative);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (e.name.starts_with('.') || path == "config.json") return false;
    ReleaseFile f;
    f.relative = e.relative;
    f.entry.path = std::move(path);
    failure = pass.run(dir / e.relative, f.entry, f.chunkList);
    if (failure.ok()) files.push_back(std::move(f));
    return false;
  });
  if (!failure.ok()) return failure;
  // By the bytes of the paths: "A" before "a", "-" and "." before "/".
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.entry.path < b.entry.path; });
  return Error();
}

std::string releaseDigest(const std::vector<FileEntry>& entries) {
  Sha256 hash;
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

Error publish(const TaskContext& c, const fs::path& dir, const std::string& token) {
  std::string signingKey;
  if (Error e = signingKeyFor(c.config, signingKey); !e.ok()) return e;
  std::vector<ReleaseFile> files;
  if (Error e = collectRelease(dir, files); !e.ok()) return e;

  Manifest release;
  release.filesNull = false;
  for (const auto& f : files) {
    release.files.push_back(f.entry);
    release.total += f.entry.size;
  }
  release.version = releaseVersion(localNow(), releaseDigest(release.files));
  c.status.update([&](Progress& p) { p.total = release.total; });

  const std::string bearer = "Bearer " + token;
  const auto limit = c.config.timings.publishRequestLimit;
  int64_t done = 0;
  for (const auto& f : files) {
    const auto& entry = f.entry;
    c.status.update([&](Progress& p) { p.file = entry.path; });
    if (!haveBlob(c, entry.sha256)) {
      // Sent from the file in pieces, never held whole in memory.
      platform::HttpRequest put;
      put.method = "PUT";
      put.url = c.config.serviceUrl + "/api/admin/blob/" + entry.sha256;
      put.headers = {{"Authorization", bearer}, {"Content-Type", "application/octet-stream"}};
      put.bodyFile = dir / f.relative;
      put.bodySize = entry.size;
      put.timeout = limit;
      ServiceReply reply;
      if (Error e = sendForReply(c.http, put, reply); !e.ok()) return e;
      if (reply.status != 200) return Error(ErrorKind::refused, reply.text, entry.path, reply.status);
    }
    // The chunk list, a small blob of its own, like the file's.
    if (!entry.chunks.empty())
      if (Error e = uploadBlob(c, bearer, entry.chunks, f.chunkList, entry.path); !e.ok()) return e;
    done += entry.size;
    c.status.update([&](Progress& p) { p.done = done; });
  }

  platform::HttpRequest post;
  post.method = "POST";
  post.url = c.config.serviceUrl + "/api/admin/release";
  post.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
  // The publishing time orders releases whatever the publishing machine's clock and time zone: the UTC
  // time, and never less than one second after the current release's, so releases never go backwards.
  int64_t current = 0;
  if (Error e = currentPublished(c, current); !e.ok()) return e;
  release.published = std::max(int64_t(std::time(nullptr)), current < INT64_MAX ? current + 1 : current);
  // The signature covers exactly the manifest bytes posted; the service serves those bytes unchanged.
  const std::string manifest = manifestJSON(release);
  if (!signingKey.empty()) {
    std::string signature;
    if (Error e = signRelease(signingKey, manifest, signature); !e.ok()) return e;
    post.headers.push_back({"X-Release-Signature", signature});
  }
  post.body = "{\"manifest\":" + manifest + "}";
  post.timeout = limit;
  ServiceReply reply;
  if (Error e = sendForReply(c.http, post, reply); !e.ok()) return e;
  if (reply.status != 200) return Error(ErrorKind::refused, reply.text, {}, reply.status);
  return Error();
}

}  // namespace tavu::publish
