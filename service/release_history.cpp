// The release history of the admin console: every kept release with its facts, one release's
// manifest (a rollback republishes its files), forgetting an old release, and the blob clean-up.
#include <set>

#include "crypto.h"
#include "json_int.h"
#include "launcher_package.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

// Blobs uploaded within this time stay whatever names them: a publish uploads its blobs before it
// posts the release that names them.
constexpr std::int64_t kBlobGraceSeconds = 86400;
constexpr int kReleasesShown = 100;

// Every string in a manifest that is a blob hash: the files' contents and any other member whose value
// names a blob (a chunk list, say), at any depth.
void namedBlobs(const nlohmann::json& j, std::set<std::string>& out) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (isSha256Hex(s)) out.insert(s);
  } else if (j.is_structured()) {
    for (const auto& v : j) namedBlobs(v, out);
  }
}

std::int64_t releaseId(const nlohmann::json& v) {
  auto id = jsonInt(v);
  if (!id) throw Refusal{400, msg::kBadRequest};
  return *id;
}

}  // namespace

HttpResponse apiAdminReleases(Service& svc, Call&) {
  return svc.db().locked([&](Db& db) {
    nlohmann::json out = nlohmann::json::array();
    Stmt s(db,
           "SELECT id, version, created, signature, publisher, files, total, manifest FROM releases "
           "ORDER BY id DESC LIMIT ?");
    s.bind(kReleasesShown);
    bool first = true;
    while (s.step()) {
      std::int64_t files = s.integer(5), total = s.integer(6);
      nlohmann::json m = nlohmann::json::parse(s.text(7), nullptr, false);
      // Releases kept from before the size was recorded: read from the manifest.
      if (files == 0 && m.is_object() && m.contains("files") && m["files"].is_array()) {
        files = static_cast<std::int64_t>(m["files"].size());
        total = m.is_object() && m.contains("total") ? jsonInt(m["total"]).value_or(0) : 0;
      }
      nlohmann::json published = nullptr;
      if (m.is_object() && m.contains("published"))
        if (auto p = jsonInt(m["published"]); p && *p > 0) published = isoTime(*p);
      out.push_back({{"id", s.integer(0)},
                     {"version", s.text(1)},
                     {"created", isoTime(s.integer(2))},
                     {"published", published},
                     {"files", files},
                     {"total", total},
                     {"signed", !s.text(3).empty()},
                     {"publisher", s.text(4)},
                     {"current", first}});
      first = false;
    }
    return jsonReply({{"releases", out}});
  });
}

HttpResponse apiAdminReleaseManifest(Service& svc, Call& call) {
  std::string text = trim(parseQuery(call.req.query)["id"]);
  std::int64_t id = releaseId(nlohmann::json::parse(text, nullptr, false));
  std::optional<std::string> manifest = svc.db().locked([&](Db& db) -> std::optional<std::string> {
    Stmt s(db, "SELECT manifest FROM releases WHERE id = ?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
  if (!manifest) throw Refusal{404, msg::kNoSuchRelease};
  // The stored text as it stands, inside the reply.
  HttpResponse r;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = "{\"manifest\":" + *manifest + "}";
  return r;
}

HttpResponse apiAdminReleaseForget(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto it = body.find("id");
  if (it == body.end()) throw Refusal{400, msg::kBadRequest};
  std::int64_t id = releaseId(*it);
  return svc.db().transaction([&](Db& db) {
    Stmt current(db, "SELECT id FROM releases ORDER BY id DESC LIMIT 1");
    if (current.step() && current.integer(0) == id) throw Refusal{409, msg::kForgetCurrent};
    Stmt v(db, "SELECT version FROM releases WHERE id = ?");
    v.bind(id);
    if (!v.step()) throw Refusal{404, msg::kNoSuchRelease};
    std::string version = v.text(0);
    Stmt(db, "DELETE FROM releases WHERE id = ?").bind(id).run();
    audit(svc, db, call, "release-forget", version, {{"id", id}});
    return jsonReply({{"ok", true}});
  });
}

HttpResponse apiAdminBlobsClean(Service& svc, Call& call) {
  // Inside one transaction: a release posted meanwhile waits for it, and then finds its blobs
  // checked again (apiAdminRelease).
  return svc.db().transaction([&](Db& db) {
    std::set<std::string> keep;
    Stmt s(db, "SELECT manifest FROM releases");
    while (s.step()) namedBlobs(nlohmann::json::parse(s.text(0), nullptr, false), keep);
    // The current launcher package: its zip (served at /download), executable and installer.
    if (std::optional<std::string> record = svc.blobs().launcherRecord()) {
      std::optional<LauncherPackage> p = readPackageRecord(*record);
      // A record that cannot be read stops the clean-up rather than free what it may name.
      if (!p) throw Refusal{500, msg::kServerError};
      keep.insert(p->zip);
      keep.insert(p->launcher.sha256);
      if (p->installer) keep.insert(p->installer->sha256);
    }
    const std::int64_t now = svc.now();
    std::int64_t removed = 0, young = 0, kept = 0;
    std::uint64_t bytes = 0;
    for (const auto& b : svc.blobs().listBlobs()) {
      if (keep.count(b.sha256)) {
        ++kept;
        continue;
      }
      if (now - b.modified < kBlobGraceSeconds) {
        ++young;
        continue;
      }
      std::string err;
      if (!svc.blobs().removeBlob(b.sha256, &err)) {
        std::fprintf(stderr, "tavu-service: clean-up: %s\n", err.c_str());
        continue;
      }
      ++removed;
      bytes += b.size;
    }
    audit(svc, db, call, "blobs-clean", "", {{"removed", removed}, {"bytes", bytes}});
    return jsonReply({{"removed", removed}, {"bytes", bytes}, {"young", young}, {"kept", kept}});
  });
}

}  // namespace tavu::svc
