/*
 * Fills a data folder from a release folder, so the service has something to serve and someone to
 * sign in. The files are stored and hashed into a manifest first, and the release row is written
 * only after that succeeds; a second transaction then handles the news and the admin account.
 * Expected failures come back as an error string, while exceptions end in the catch block; both
 * give exit code 1.
 */
#include "demo.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "accounts.h"
#include "crypto.h"
#include "manifest.h"
#include "service.h"
#include "text.h"

namespace tavu::svc {

namespace fs = std::filesystem;

namespace {

// Builds the release the way the launcher's publisher does: every regular file under the folder
// except names beginning with "." and a root "config.json", paths with "/", entries sorted by
// the bytes of their paths, version = local time + the first 6 characters of the release digest.
bool publishFolder(Service& svc, const std::string& dir, Manifest* out, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(dir) / "Game.exe", ec) ||
      !fs::is_regular_file(fs::path(dir) / "web" / "index.html", ec)) {
    *error = dir + " must hold Game.exe and web/index.html";
    return false;
  }
  Manifest m;
  m.filesNull = false;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) {
    *error = "cannot read " + dir + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + dir + ": " + ec.message();
      return false;
    }
    auto st = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(st)) continue;  // folders are walked, links are not followed
    // For a release folder "rel", the file rel/web/index.html becomes "web/index.html", the form
    // in which the manifest names it.
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    std::string name = it->path().filename().string();
    // The whole relative path is compared here, so web/config.json is still published.
    if (name.empty() || name[0] == '.' || rel == "config.json") continue;
    if (tavu::unsafePath(rel) || tavu::reservedPath(rel)) {
      *error = "cannot publish the path " + rel;
      return false;
    }
    FileEntry e;
    e.path = rel;
    std::uint64_t size = 0;
    if (!svc.blobs().importFile(it->path().string(), &e.sha256, &size, error)) return false;
    e.size = static_cast<std::int64_t>(size);
    m.total += e.size;
    m.files.push_back(std::move(e));
  }
  // A directory walk gives no fixed order, and the digest below joins the entries in sequence;
  // without the sort, the same files could get a different digest.
  std::sort(m.files.begin(), m.files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  // These views point into the strings of m.files, so that vector must not change while they are
  // in use.
  std::vector<std::string_view> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  if (std::string twin = tavu::caseCollision(paths); !twin.empty()) {
    *error = "cannot publish " + twin + " beside a path that differs only in letter case";
    return false;
  }
  std::string digestInput;
  // Paths count as well as contents, so renaming a file changes the digest.
  for (const auto& f : m.files) digestInput += f.path + f.sha256;
  m.version = localStamp(svc.now()) + "-" + sha256Hex(digestInput).substr(0, 6);
  *out = std::move(m);
  return true;
}

}  // namespace

int runDemo(const Config& config, const std::string& releaseDir) {
  try {
    Config c = config;
    c.accessLog = false;
    Service svc(c);
    // The row's values don't matter: step() is true as soon as one release exists.
    bool hasRelease = svc.db().locked([](Db& db) {
      Stmt s(db, "SELECT 1 FROM releases LIMIT 1");
      return s.step();
    });
    if (hasRelease) {
      std::printf("a release is published already; left as it is\n");
    } else {
      Manifest m;
      std::string err;
      if (!publishFolder(svc, releaseDir, &m, &err)) {
        std::fprintf(stderr, "tavu-service demo: %s\n", err.c_str());
        return 1;
      }
      // This commits before the news and admin step. If that step fails, the next run finds the
      // release, skips publishing and goes on from there.
      svc.db().transaction([&](Db& db) {
        Stmt(db, "INSERT INTO releases(version, manifest, created) VALUES(?, ?, ?)")
            .bind(m.version)
            .bind(manifestJson(m))
            .bind(svc.now())
            .run();
      });
      std::printf("published release %s: %zu files, %lld bytes\n", m.version.c_str(),
                  m.files.size(), static_cast<long long>(m.total));
    }
    svc.db().transaction([&](Db& db) {
      // COUNT gives exactly one row even for an empty table, so the result of step() needs no
      // check.
      Stmt count(db, "SELECT COUNT(*) FROM news");
      count.step();
      if (count.integer(0) == 0) {
        Stmt(db, "INSERT INTO news(title, body, created) VALUES(?, ?, ?)")
            .bind("ברוכים הבאים ל-TAVU!")
            .bind("השרת פועל. התקינו את המשחק, התחברו, ובקרו בחנות היומית – יש לכם מטבעות "
                  "להתחלה.")
            .bind(svc.now())
            .run();
        std::printf("added the welcome news entry\n");
      }
      Account admin = signInAccount(db, "dev:admin", "", "", "", "admin", c.startCoins, svc.now());
      // Runs on every call, so an admin flag cleared since the last run is set again.
      Stmt(db, "UPDATE accounts SET admin = 1 WHERE id = ?").bind(admin.id).run();
      std::printf("admin account: %s (development sign-in)\n", admin.name.c_str());
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu-service demo: %s\n", e.what());
    return 1;
  }
}

}  // namespace tavu::svc
