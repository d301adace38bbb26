// What an operator relies on: private files, a consistent backup while the service runs, the
// audit log of admin actions, and a clean answer when the disk refuses an upload.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "crypto.h"
#include "messages.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The data folder may be passed through (0711) to the public blob folder, never listed; the database is
// the service's own.
TEST(Files, DataFolderAndDatabaseArePrivate) {
  // Also when an older version left them readable to everyone.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "left readable by an older version" : "new");
    TestService svc([&](Config& c) {
      if (!existing) return;
      fs::create_directories(c.dataDir);
      fs::permissions(c.dataDir, fs::perms(0755));
      std::ofstream(c.dataDir + "/tavu.db").close();
      fs::permissions(c.dataDir + "/tavu.db", fs::perms(0644));
    });
    svc.signIn("someone");  // a write: the write-ahead log exists now
    std::string data = svc.dataDir() + "/data";
    EXPECT_EQ(modeOf(data), 0711u);
    if (TestDatabase::postgres()) {
      // The accounts are in PostgreSQL: no database file is made (an old one stays as it was).
      if (!existing) {
        EXPECT_FALSE(fs::exists(data + "/tavu.db"));
      }
      continue;
    }
    EXPECT_EQ(modeOf(data + "/tavu.db"), 0600u);
    ASSERT_TRUE(fs::exists(data + "/tavu.db-wal"));
    EXPECT_EQ(modeOf(data + "/tavu.db-wal"), 0600u);
  }
}

// One value of the backup copy, read with SQLite directly.
std::string queryCopy(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(Backup, CopyWhileRunningHoldsTheLatestCommit) {
  if (TestDatabase::postgres()) GTEST_SKIP() << "backup copies SQLite; PostgreSQL has pg_dump";
  TempDir dir;
  std::string data = dir.path() + "/data";
  ServiceProcess p(data);
  std::string admin = devSignIn(p.base(), "boss");
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(postJson(p.base() + "/api/admin/news", {{"title", "news " + std::to_string(i)}},
                       bearer(admin))
                  .status,
              200);
  // The last commit before the copy: a new player's token.
  std::string token = devSignIn(p.base(), "latest");
  // The commits are still in the write-ahead log, where a copy of tavu.db alone would miss them.
  ASSERT_GT(fs::file_size(data + "/tavu.db-wal"), 0u);
  std::string copy = dir.path() + "/backup/tavu-copy.db";
  fs::create_directories(dir.path() + "/backup");
  RunResult r = runService({"backup", "--data", data, "--to", copy});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The service kept running and serving meanwhile.
  EXPECT_EQ(get(p.base() + "/api/me", bearer(token)).status, 200);

  EXPECT_EQ(queryCopy(copy, "SELECT title FROM news ORDER BY id DESC LIMIT 1"), "news 19");
  EXPECT_EQ(queryCopy(copy, "SELECT a.name FROM tokens t JOIN accounts a ON a.id = t.account "
                            "WHERE t.hash = '" + sha256Hex(token) + "'"),
            "latest");
  EXPECT_EQ(queryCopy(copy, "PRAGMA journal_mode"), "delete");  // one file, no log beside it
  EXPECT_EQ(modeOf(copy), 0600u);
  EXPECT_FALSE(fs::exists(copy + "-wal"));

  // A restored copy is a working data folder.
  p.kill9();
  std::string restored = dir.path() + "/restored";
  fs::create_directories(restored);
  fs::copy_file(copy, restored + "/tavu.db");
  ServiceProcess again(restored);
  EXPECT_EQ(get(again.base() + "/api/me", bearer(token)).json()["profile"]["name"], "latest");
}

TEST(Backup, RefusedWithoutADatabaseOrTarget) {
  TempDir dir;
  RunResult none = runService({"backup", "--data", dir.path() + "/nothing", "--to",
                               dir.path() + "/copy.db"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no database at"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir.path() + "/copy.db"));
  RunResult noTarget = runService({"backup", "--data", dir.path()});
  EXPECT_EQ(noTarget.exitCode, 2);
  EXPECT_NE(noTarget.err.find("backup needs --to <file>"), std::string::npos) << noTarget.err;
  RunResult postgres = runService({"backup", "--data", dir.path(), "--to", dir.path() + "/copy.db",
                                   "--database", "postgresql://nobody@127.0.0.1:1/none"});
  EXPECT_EQ(postgres.exitCode, 2);
  EXPECT_NE(postgres.err.find("back up PostgreSQL with pg_dump"), std::string::npos)
      << postgres.err;
  EXPECT_FALSE(fs::exists(dir.path() + "/copy.db"));
}

TEST(Audit, EveryAdminActionIsRecordedAndReadableByAdmins) {
  TestService svc;
  std::string admin = svc.adminToken();
  std::string player = svc.signIn("target_one");
  auto ok = [](const Reply& r) { EXPECT_EQ(r.status, 200) << r.body; };
  auto target = get(svc.url("/api/admin/user?q=target_one"), bearer(admin)).json()["user"]["id"];
  std::string blob = "MZ game";
  ok(postJson(svc.url("/api/admin/coins"), {{"user", target}, {"delta", -500}},
              bearer(admin)));
  ok(postJson(svc.url("/api/admin/give"), {{"user", target}, {"item", "pick.axe"}},
              bearer(admin)));
  ok(postJson(svc.url("/api/admin/ban"), {{"user", target}, {"banned", true}},
              bearer(admin)));
  ok(postJson(svc.url("/api/admin/news"), {{"title", "hello"}}, bearer(admin)));
  ok(postJson(svc.url("/api/admin/maintenance"), {{"on", true}, {"msg", "soon"}}, bearer(admin)));
  ok(request("PUT", svc.url("/api/admin/blob/" + sha256Hex(blob)), blob, bearer(admin)));
  ok(postJson(svc.url("/api/admin/release"),
              {{"manifest", {{"version", "v7"},
                             {"files", {{{"path", "Game.exe"}, {"size", blob.size()},
                                         {"sha256", sha256Hex(blob)}}}},
                             {"total", blob.size()}}}},
              bearer(admin)));
  // Refused actions change nothing and are not recorded.
  EXPECT_EQ(postJson(svc.url("/api/admin/coins"), {{"user", 999999}, {"delta", 1}},
                     bearer(admin))
                .status,
            404);

  Reply r = get(svc.url("/api/admin/audit"), bearer(admin));
  ASSERT_EQ(r.status, 200);
  auto entries = r.json()["entries"];
  struct Want {
    const char* action;
    std::string target;
    nlohmann::json detail;
  };
  const Want want[] = {  // newest first
      {"release", "v7", {{"files", 1}, {"total", blob.size()}}},
      {"blob", sha256Hex(blob), {{"size", blob.size()}}},
      {"maintenance", "", {{"on", true}, {"msg", "soon"}}},
      {"news", "1", {{"title", "hello"}}},
      {"ban", "target_one", {{"banned", true}, {"was", false}}},
      {"give", "target_one", {{"item", "pick.axe"}}},
      {"coins", "target_one", {{"delta", -500}, {"from", 2000}, {"to", 1500}}},
  };
  ASSERT_EQ(entries.size(), std::size(want)) << entries.dump();
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].action);
    EXPECT_EQ(entries[i]["action"], want[i].action);
    EXPECT_EQ(entries[i]["target"], want[i].target);
    EXPECT_EQ(entries[i]["detail"], want[i].detail);
    EXPECT_EQ(entries[i]["actor"], "boss");
    EXPECT_EQ(entries[i]["time"], "2025-05-07T12:00:00Z");
  }
  // Paging: the records older than a given one.
  auto older = get(svc.url("/api/admin/audit?before=" + entries[4]["id"].dump()), bearer(admin))
                   .json()["entries"];
  ASSERT_EQ(older.size(), 2u);
  EXPECT_EQ(older[0]["action"], "give");

  EXPECT_EQ(get(svc.url("/api/admin/audit"), bearer(svc.signIn("curious"))).status, 403);
  EXPECT_EQ(get(svc.url("/api/admin/audit")).status, 401);
}

TEST(Uploads, DiskWriteFailureIsAnsweredWithItsError) {
  TempDir dir;
  // Files of at most 4 MiB: the upload's temporary file cannot grow past that.
  ServiceProcess p(dir.path() + "/data", RunOptions{{}, 0, 4 << 20});
  std::string admin = devSignIn(p.base(), "boss");
  std::string content(8 << 20, 'x');
  Reply r = request("PUT", p.base() + "/api/admin/blob/" + sha256Hex(content), content,
                    bearer(admin));
  EXPECT_EQ(r.status, 507);
  EXPECT_EQ(r.error(), msg::kStoreFailed);
  EXPECT_EQ(request("HEAD", p.base() + "/game/blob/" + sha256Hex(content)).status, 404);
  EXPECT_EQ(filesIn(dir.path() + "/data/tmp"), 0);
  // A smaller one still goes through.
  std::string small(1 << 20, 'y');
  EXPECT_EQ(request("PUT", p.base() + "/api/admin/blob/" + sha256Hex(small), small, bearer(admin))
                .status,
            200);
}

}  // namespace
}  // namespace tavu::svc::test
