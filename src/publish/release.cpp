#include "publish/release.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/manifest.h"
#include "core/transport.h"
#include "net/json.h"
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

// GETs a manifest into `body`, at most kCurrentManifestLimit bytes: a longer one sets `cut` and stops
// the transfer, which then counts as no failure. A failed transfer is its error.
Error getManifestBody(const TaskContext& c, const platform::HttpRequest& get, std::string& body, bool& cut,
                      int& status) {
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
  std::string error;
  platform::NetFailure failure = platform::NetFailure::none;
  if (!c.http.send(get, status, &sink, error, &failure) && !cut) return transportError(failure, error);
  return Error();
}

// The service's current release; `have` is false when there is none or its reply is no manifest (its
// "published" time then counts as 0). A transfer that fails is an error: a release published without
// knowing the current one's time could come out earlier than it.
Error currentRelease(const TaskContext& c, Manifest& current, bool& have) {
  have = false;
  platform::HttpRequest get;
  get.url = c.config.serviceUrl + "/game/manifest.json";
  get.timeout = c.config.timings.publishRequestLimit;
  std::string body, error;
  bool cut = false;
  int status = 0;
  if (Error e = getManifestBody(c, get, body, cut, status); !e.ok()) return e;
  if (cut) return Error();
  if (status == 200 && parseManifest(body, current, error)) have = true;
  return Error();
}

// Whether two releases hold the same files: the same paths, sizes and contents, in the same order.
bool sameFiles(const Manifest& a, const Manifest& b) {
  return std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(),
                    [](const FileEntry& x, const FileEntry& y) {
                      // A file newly cut into chunks differs: its list is worth a new release.
                      return x.path == y.path && x.size == y.size && x.sha256 == y.sha256 &&
                             x.chunks == y.chunks;
                    });
}

// Whether the service's current release carries a signature. Asked only when this launcher signs: the
// same files as an unsigned current release then go out again, signed.
bool currentSigned(const TaskContext& c) {
  platform::HttpRequest get;
  get.url = c.config.serviceUrl + "/game/manifest.sig";
  get.timeout = c.config.timings.publishRequestLimit;
  int status = 0;
  std::string ignored;
  return c.http.send(get, status, nullptr, ignored) && status == 200;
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

Error collectRelease(const fs::path& dir, std::vector<ReleaseFile>& files, bool cut) {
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
    failure = pass.run(dir / e.relative, f.entry, f.chunkList, cut);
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

Error publish(const TaskContext& c, const fs::path& dir, const std::string& token, bool* posted, bool chunks) {
  if (posted) *posted = false;
  std::string signingKey;
  if (Error e = signingKeyFor(c.config, signingKey); !e.ok()) return e;
  std::vector<ReleaseFile> files;
  if (Error e = collectRelease(dir, files, chunks); !e.ok()) return e;

  Manifest release;
  release.filesNull = false;
  for (const auto& f : files) {
    release.files.push_back(f.entry);
    release.total += f.entry.size;
  }
  release.version = releaseVersion(localNow(), releaseDigest(release.files));

  // A folder that holds exactly the current release's files is no new release: nothing is sent.
  Manifest current;
  bool haveCurrent = false;
  if (Error e = currentRelease(c, current, haveCurrent); !e.ok()) return e;
  if (haveCurrent && sameFiles(current, release) && (signingKey.empty() || currentSigned(c))) return Error();

  // Which blobs the service lacks, each content asked once; the figures then count the bytes to upload.
  std::vector<const ReleaseFile*> missing;
  std::set<std::string> asked;
  int64_t toUpload = 0;
  for (const auto& f : files) {
    if (!asked.insert(f.entry.sha256).second) continue;
    c.status.update([&](Progress& p) { p.file = f.entry.path; });
    if (haveBlob(c, f.entry.sha256)) continue;
    missing.push_back(&f);
    toUpload += f.entry.size;
  }
  c.status.update([&](Progress& p) { p.total = toUpload; });

  const std::string bearer = "Bearer " + token;
  const auto limit = c.config.timings.publishRequestLimit;
  int64_t done = 0;
  for (const ReleaseFile* f : missing) {
    const auto& entry = f->entry;
    c.status.update([&](Progress& p) { p.file = entry.path; });
    // Sent from the file in pieces, never held whole in memory.
    platform::HttpRequest put;
    put.method = "PUT";
    put.url = c.config.serviceUrl + "/api/admin/blob/" + entry.sha256;
    put.headers = {{"Authorization", bearer}, {"Content-Type", "application/octet-stream"}};
    put.bodyFile = dir / f->relative;
    put.bodySize = entry.size;
    put.timeout = limit;
    ServiceReply reply;
    if (Error e = sendForReply(c.http, put, reply); !e.ok()) return e;
    if (reply.status != 200) return Error(ErrorKind::refused, reply.text, entry.path, reply.status);
    done += entry.size;
    c.status.update([&](Progress& p) { p.done = done; });
  }
  // The chunk lists, small blobs of their own, each sent when the service lacks it (also for a file
  // whose blob it already holds).
  for (const auto& f : files)
    if (!f.entry.chunks.empty())
      if (Error e = uploadBlob(c, bearer, f.entry.chunks, f.chunkList, f.entry.path); !e.ok()) return e;

  platform::HttpRequest post;
  post.method = "POST";
  post.url = c.config.serviceUrl + "/api/admin/release";
  post.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
  // The publishing time orders releases whatever the publishing machine's clock and time zone: the UTC
  // time, and never less than one second after the current release's, so releases never go backwards.
  const int64_t last = haveCurrent ? std::max<int64_t>(current.published, 0) : 0;
  release.published = std::max(int64_t(std::time(nullptr)), last < INT64_MAX ? last + 1 : last);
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
  if (posted) *posted = true;
  return Error();
}

Error rollback(const TaskContext& c, const std::string& id, const std::string& token, std::string& version,
               ServiceReply& refusal) {
  refusal = ServiceReply{};
  std::string signingKey;
  if (Error e = signingKeyFor(c.config, signingKey); !e.ok()) return e;
  const std::string bearer = "Bearer " + token;
  const auto limit = c.config.timings.publishRequestLimit;

  // The older release's manifest, as the service keeps it.
  platform::HttpRequest get;
  get.url = c.config.serviceUrl + "/api/admin/release-manifest?id=" + id;
  get.headers = {{"Authorization", bearer}};
  get.timeout = limit;
  std::string body, error;
  bool cut = false;
  int status = 0;
  if (Error e = getManifestBody(c, get, body, cut, status); !e.ok()) return e;
  if (status != 200) {
    refusal.status = status;
    refusal.text = body.substr(0, kReplyTextLimit);
    return Error(ErrorKind::refused, refusal.text, {}, status);
  }
  Manifest old;
  {
    net::Json j;
    if (cut || !net::decodeJSON(body, j, error) || !j.is_object() || !j.contains("manifest") ||
        !parseManifest(j["manifest"].dump(), old, error))
      return Error(ErrorKind::refused, "bad manifest: " + error);
  }

  // The same files as a new release: a version of this minute, a publishing time after the current
  // release's, signed here. Every blob is on the service already: nothing is uploaded.
  Manifest release;
  release.filesNull = false;
  release.files = old.files;
  for (const auto& f : release.files) release.total += f.size;
  Manifest current;
  bool haveCurrent = false;
  if (Error e = currentRelease(c, current, haveCurrent); !e.ok()) return e;
  const int64_t last = std::max<int64_t>({haveCurrent ? current.published : 0, old.published, 0});
  release.published = std::max(int64_t(std::time(nullptr)), last < INT64_MAX ? last + 1 : last);
  // The files' digest alone would give the older release's version again when both fall in the same
  // minute: a rollback's six characters are those of the digest followed by its publishing time.
  release.version = releaseVersion(localNow(), sha256Hex(releaseDigest(release.files) + std::to_string(release.published)));

  platform::HttpRequest post;
  post.method = "POST";
  post.url = c.config.serviceUrl + "/api/admin/release";
  post.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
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
  if (reply.status != 200) {
    refusal = reply;
    return Error(ErrorKind::refused, reply.text, {}, reply.status);
  }
  version = release.version;
  return Error();
}

}  // namespace tavu::publish
