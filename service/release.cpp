// Game releases, their blobs and the launcher package: what players download and what the
// owner publishes.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "blob_reply.h"
#include "common/chunk_list.h"
#include "common/der.h"
#include "common/ecdsa.h"
#include "crypto.h"
#include "json_int.h"
#include "launcher_package.h"
#include "manifest.h"
#include "messages.h"
#include "rate_limit.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

std::string blobName(const HttpRequest& req, const char* prefix) {
  return req.path.substr(std::string(prefix).size());
}

HttpResponse fileReply(const std::string& path, const char* type) {
  HttpResponse r;
  r.file = path;
  r.set("Content-Type", type);
  return r;
}

// The current launcher package's record; nothing when none was uploaded (or the record is unreadable).
std::optional<LauncherPackage> currentPackage(Service& svc) {
  std::optional<std::string> text = svc.blobs().launcherRecord();
  if (!text) return std::nullopt;
  std::optional<LauncherPackage> p = readPackageRecord(*text);
  if (!p) std::fprintf(stderr, "tavu-service: the launcher package's record is unreadable\n");
  return p;
}

// "<scheme>://<host>" of the address the request was sent to: its Host header, with https when the
// direct peer is a trusted proxy that says the request came so. Empty when the Host header is not a
// plain host[:port].
std::string requestBase(Service& svc, const HttpRequest& req) {
  std::string host = trim(req.header("host"));
  if (host.empty() || host.size() > 255) return {};
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".-:[]_").find(c) == std::string_view::npos)
      return {};
  const auto& trusted = svc.config().trustedProxies;
  const std::string peer = canonicalAddress(req.peer);
  bool viaProxy = std::any_of(trusted.begin(), trusted.end(),
                              [&](const std::string& t) { return !peer.empty() && canonicalAddress(t) == peer; });
  bool https = viaProxy && asciiLower(trim(req.header("x-forwarded-proto"))) == "https";
  return (https ? "https://" : "http://") + host;
}

// The "published" time of a stored manifest's text; 0 when it has none.
std::int64_t publishedTime(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return 0;
  auto at = j.find("published");
  if (at == j.end()) return 0;
  return jsonInt(*at).value_or(0);
}

// Why the chunk list that `f` names is refused (a text of msg, to be followed by the path), or nullptr when
// it is sound: it is stored, and it is a list for a file of f.size bytes (common/chunk_list.h). The list is
// read in pieces, and no further than its header allows: a blob of any size costs at most the bytes a
// sound list for this file could have. The file itself is not read.
const char* chunkListRefusal(Service& svc, const FileEntry& f) {
  using chunking::ListFault;
  if (!svc.blobs().blobSize(f.chunks)) return msg::kMissingChunkList;
  chunking::ChunkListReader reader(f.size);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(svc.blobs().blobPath(f.chunks).c_str(), "rb"),
                                                     &std::fclose);
  if (!in) return msg::kMissingChunkList;
  char buffer[64 << 10];
  while (reader.fault() == ListFault::none) {
    size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    if (n == 0) break;
    reader.update(buffer, n);
  }
  if (std::ferror(in.get())) throw std::runtime_error("reading the chunk list of " + f.path);
  switch (reader.finish()) {
    case ListFault::none: return nullptr;
    case ListFault::malformed: return msg::kBadChunkList;
    case ListFault::params: return msg::kChunkParams;
    case ListFault::emptyFile: return msg::kChunksForEmpty;
    case ListFault::tooMany: return msg::kTooManyChunks;
    case ListFault::chunkSize: return msg::kChunkSize;
    case ListFault::sum: return msg::kChunkSum;
  }
  return msg::kBadChunkList;
}

}  // namespace

HttpResponse apiManifest(Service& svc, Call&) {
  std::optional<std::string> text = svc.db().locked([](Db& db) -> std::optional<std::string> {
    Stmt s(db, "SELECT manifest FROM releases ORDER BY id DESC LIMIT 1");
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
  if (!text) throw Refusal{404, msg::kNoRelease};
  HttpResponse r;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.set("Cache-Control", "no-cache");
  r.body = std::move(*text);
  return r;
}

HttpResponse apiManifestSig(Service& svc, Call&) {
  std::optional<std::string> signature = svc.db().locked([](Db& db) -> std::optional<std::string> {
    Stmt s(db, "SELECT signature FROM releases ORDER BY id DESC LIMIT 1");
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
  if (!signature) throw Refusal{404, msg::kNoRelease};
  std::string bytes;
  if (signature->empty() || !der::base64Decode(*signature, bytes)) throw Refusal{404, msg::kNotSigned};
  HttpResponse r;
  r.set("Content-Type", "application/octet-stream");
  r.set("Cache-Control", "no-cache");
  r.body = std::move(bytes);
  return r;
}

HttpResponse apiBlob(Service& svc, Call& call) {
  std::string name = blobName(call.req, "/game/blob/");
  if (!isSha256Hex(name)) throw Refusal{400, msg::kBadBlobName};
  std::optional<std::uint64_t> size = svc.blobs().blobSize(name);
  if (!size) throw Refusal{404, msg::kNotFound};
  HttpResponse r = blobFileReply(call.req, svc.blobs().blobPath(name), name, *size);
  // GETs go to the cache in front of the blob folder when one is set; HEAD (the publisher's
  // question whether a blob is stored) and revalidations stay here.
  bool sending = r.status == 200 || r.status == 206;
  if (call.req.method == "GET" && sending && !svc.config().blobBase.empty())
    return blobRedirect(svc.config().blobBase, name);
  return r;
}

HttpResponse apiDownload(Service& svc, Call&) {
  std::optional<LauncherPackage> p = currentPackage(svc);
  std::string path;
  if (p && svc.blobs().blobSize(p->zip))
    path = svc.blobs().blobPath(p->zip);
  else if (!p && svc.blobs().hasLauncher())
    path = svc.blobs().launcherPath();
  else
    throw Refusal{404, msg::kNoLauncher};
  HttpResponse r = fileReply(path, "application/zip");
  r.set("Content-Disposition", "attachment; filename=\"tavu-launcher.zip\"");
  r.set("Cache-Control", "no-cache");
  return r;
}

HttpResponse apiLauncherManifest(Service& svc, Call&) {
  std::optional<LauncherPackage> p = currentPackage(svc);
  if (!p) throw Refusal{404, msg::kNoLauncher};
  HttpResponse r;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.set("Cache-Control", "no-cache");
  r.body = std::move(p->description);
  return r;
}

HttpResponse apiLauncherManifestSig(Service& svc, Call&) {
  std::optional<LauncherPackage> p = currentPackage(svc);
  if (!p) throw Refusal{404, msg::kNoLauncher};
  std::string bytes;
  if (p->signature.empty() || !der::base64Decode(p->signature, bytes)) throw Refusal{404, msg::kNotSigned};
  HttpResponse r;
  r.set("Content-Type", "application/octet-stream");
  r.set("Cache-Control", "no-cache");
  r.body = std::move(bytes);
  return r;
}

HttpResponse apiLauncherSetup(Service& svc, Call& call) {
  std::optional<LauncherPackage> p = currentPackage(svc);
  if (!p) throw Refusal{404, msg::kNoLauncher};
  if (!p->installer) throw Refusal{404, msg::kNoInstaller};
  std::optional<std::uint64_t> size = svc.blobs().blobSize(p->installer->sha256);
  if (!size) throw Refusal{404, msg::kNoInstaller};
  // Ranges and revalidation as for any blob; the address stays while its content changes with each
  // upload, so it is revalidated every time.
  HttpResponse r = blobFileReply(call.req, svc.blobs().blobPath(p->installer->sha256), p->installer->sha256, *size);
  r.set("Cache-Control", "no-cache");
  r.set("Content-Disposition", "attachment; filename=\"TAVU-Setup.exe\"");
  return r;
}

HttpResponse apiAdminBlob(Service& svc, Call& call) {
  std::string name = blobName(call.req, "/api/admin/blob/");
  if (!isSha256Hex(name)) throw Refusal{400, msg::kBadBlobName};
  if (!call.req.upload) throw Refusal{400, msg::kBadRequest};
  const Upload& up = *call.req.upload;
  // The temporary file is removed by the server whenever it is not moved into the store here.
  if (up.sha256 != name) throw Refusal{400, msg::kBlobMismatch};
  if (!svc.blobs().blobSize(name)) {
    std::string err;
    if (!svc.blobs().adoptBlob(up.path, name, &err)) {
      std::fprintf(stderr, "tavu-service: storing blob %s: %s\n", name.c_str(), err.c_str());
      throw Refusal{500, msg::kStoreFailed};
    }
  }
  svc.db().transaction(
      [&](Db& db) { audit(svc, db, call, "blob", name, {{"size", up.size}}); });
  return jsonReply({{"ok", true}, {"size", up.size}});
}

HttpResponse apiAdminRelease(Service& svc, Call& call) {
  // Read token by token: a body of up to 8 MiB is never decoded into a tree of JSON values.
  Manifest m;
  std::string err;
  switch (readReleaseText(call.req.body, true, &m, &err)) {
    case ReleaseRead::Ok: break;
    case ReleaseRead::Malformed: throw Refusal{400, msg::kBadRequest};
    case ReleaseRead::Refused: throw Refusal{400, err};
  }
  // An unsigned release keeps nothing of the posted text: its memory goes back at once.
  if (trim(call.req.header("x-release-signature")).empty()) std::string().swap(call.req.body);
  // The launcher starts Game.exe from the install folder's root (Windows ignores letter case).
  bool hasGame = false;
  for (const auto& f : m.files) hasGame = hasGame || asciiLower(f.path) == "game.exe";
  if (!hasGame) throw Refusal{400, msg::kNoGameExe};
  for (const auto& f : m.files) {
    auto size = svc.blobs().blobSize(f.sha256);
    if (!size) throw Refusal{400, msg::kMissingBlob + f.path};
    if (*size != static_cast<std::uint64_t>(f.size)) throw Refusal{400, msg::kWrongBlobSize + f.path};
  }
  // Chunk lists are checked after every file is known to be stored: a release with a missing file is
  // refused for that first.
  for (const auto& f : m.files)
    if (!f.chunks.empty())
      if (const char* refusal = chunkListRefusal(svc, f)) throw Refusal{400, refusal + f.path};
  // A signed release is kept as the exact bytes posted, which its signature covers; with the owner's
  // key configured, only a valid signature is accepted. An unsigned one is kept in the compact form.
  std::string text = manifestJson(m);
  std::string header = trim(call.req.header("x-release-signature"));
  const std::string& key = svc.config().releasePublicKey;
  if (!key.empty() && header.empty()) throw Refusal{400, msg::kBadSignature};
  if (!header.empty()) {
    std::string signature;
    std::string_view posted;
    if (!der::base64Decode(header, signature) || signature.empty()) throw Refusal{400, msg::kBadSignature};
    if (!memberText(call.req.body, "manifest", &posted)) throw Refusal{400, msg::kBadRequest};
    if (!key.empty() && !ecdsa::verify(key, posted, signature)) throw Refusal{400, msg::kBadSignature};
    text.assign(posted);
    header = der::base64Encode(signature);
  }
  // Only the stored text is needed from here on: the posted body and the entries go back first.
  std::string().swap(call.req.body);
  const std::size_t files = m.files.size();
  // The blobs' names, checked once more inside the transaction: a clean-up running meanwhile holds it.
  std::vector<std::string> named;
  named.reserve(files);
  for (const auto& f : m.files) named.push_back(f.sha256);
  std::vector<FileEntry>().swap(m.files);
  // One row insert: the release becomes current at its commit, never half-way. A release that carries
  // its publishing time must be later than the current one's, when that carries one too: launchers
  // that hold the current release would refuse it as older.
  svc.db().transaction([&](Db& db) {
    for (const auto& sum : named)
      if (!svc.blobs().blobSize(sum)) throw Refusal{400, msg::kMissingBlob + sum};
    if (m.published > 0) {
      Stmt current(db, "SELECT manifest FROM releases ORDER BY id DESC LIMIT 1");
      if (current.step() && m.published <= publishedTime(current.text(0))) throw Refusal{400, msg::kNotLater};
    }
    Stmt(db,
         "INSERT INTO releases(version, manifest, signature, created, publisher, files, total) "
         "VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(m.version)
        .bind(text)
        .bind(header)
        .bind(svc.now())
        .bind(call.account->name)
        .bind(static_cast<std::int64_t>(files))
        .bind(m.total)
        .run();
    audit(svc, db, call, "release", m.version, {{"files", files}, {"total", m.total}});
  });
  return jsonReply({{"ok", true}, {"version", m.version}, {"files", files}, {"total", m.total}});
}

HttpResponse apiAdminLauncher(Service& svc, Call& call) {
  if (!call.req.upload) throw Refusal{400, msg::kBadRequest};
  const Upload& up = *call.req.upload;
  // The executable and the installer come out into temporary files, removed on any refusal.
  CheckedPackage checked;
  std::string refusal =
      checkLauncherPackage(up.path, svc.blobs().tempDir(), svc.config().maxLauncherBytes, &checked);
  if (!refusal.empty()) throw Refusal{400, refusal};
  LauncherPackage& p = checked.package;
  p.zip = up.sha256;
  p.zipSize = up.size;

  // The description is signed as releases are: with the owner's key configured, only a valid signature
  // over its exact bytes is accepted; without one, a signature sent is kept as it is.
  std::string header = trim(call.req.header("x-release-signature"));
  const std::string& key = svc.config().releasePublicKey;
  if (!key.empty() && header.empty()) throw Refusal{400, msg::kBadSignature};
  if (!header.empty()) {
    std::string signature;
    if (!der::base64Decode(header, signature) || signature.empty()) throw Refusal{400, msg::kBadSignature};
    if (!key.empty() && !ecdsa::verify(key, p.description, signature)) throw Refusal{400, msg::kBadSignature};
    p.signature = der::base64Encode(signature);
  }

  // The files become blobs first; the package becomes current only when its record takes its name, so
  // a failure before that leaves the previous package serving whole.
  std::string err;
  auto adopt = [&](const std::string& path, const std::string& sha256) {
    if (path.empty() || svc.blobs().blobSize(sha256)) return;
    if (!svc.blobs().adoptBlob(path, sha256, &err)) {
      std::fprintf(stderr, "tavu-service: storing the launcher package: %s\n", err.c_str());
      throw Refusal{500, msg::kStoreFailed};
    }
  };
  adopt(checked.launcherFile.path(), p.launcher.sha256);
  if (p.installer) adopt(checked.installerFile.path(), p.installer->sha256);
  adopt(up.path, up.sha256);
  std::string record = packageRecord(p);
  svc.db().transaction([&](Db& db) {
    // A clean-up may have run meanwhile (a blob that was stored already and old enough): checked again.
    for (const std::string* sum : {&p.zip, &p.launcher.sha256, p.installer ? &p.installer->sha256 : nullptr})
      if (sum && !svc.blobs().blobSize(*sum)) throw Refusal{500, msg::kStoreFailed};
    if (!svc.blobs().writeLauncherRecord(record, &err)) {
      std::fprintf(stderr, "tavu-service: storing the launcher package: %s\n", err.c_str());
      throw Refusal{500, msg::kStoreFailed};
    }
    nlohmann::json detail = {{"size", up.size}, {"version", p.version}, {"launcher", p.launcher.sha256}};
    if (p.installer) detail["installer"] = p.installer->sha256;
    audit(svc, db, call, "launcher", up.sha256, detail);
  });
  std::string base = requestBase(svc, call.req);
  return jsonReply({{"ok", true},
                    {"size", up.size},
                    {"sha256", up.sha256},
                    {"version", p.version},
                    {"installer", p.installer ? nlohmann::json(base + "/launcher/setup") : nlohmann::json(nullptr)}});
}

}  // namespace tavu::svc
