// The database going away and coming back, and transactions that keep losing races: the service
// answers 503 with Retry-After while it cannot reach the database or its reruns run out, never
// 500, and a connection the database has cut is made again without an error. Expired rows are
// removed by a periodic job of their own, not inside the requests' transactions.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "db.h"
#include "test_relay.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

// Runs `sql` in the test cluster (outside any test schema); the first value of the first row.
std::string clusterQuery(const std::string& sql) {
  PGconn* conn = PQconnectdb(std::getenv("TAVU_TEST_DATABASE"));
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PGresult* res = PQexec(conn, sql.c_str());
  auto st = PQresultStatus(res);
  std::string out = st == PGRES_TUPLES_OK && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  std::string err = PQresultErrorMessage(res);
  PQclear(res);
  PQfinish(conn);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) ADD_FAILURE() << sql << ": " << err;
  return out;
}

// Ends every server process that serves the service's connections, as a restart would.
int terminateConnections(const TestService& svc) {
  return std::atoi(clusterQuery("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                "WHERE application_name = '" +
                                svc.database().schema() + "'")
                       .c_str());
}

int pgPort() {
  std::string url = std::getenv("TAVU_TEST_DATABASE");
  auto at = url.find("@127.0.0.1:");
  return std::atoi(url.c_str() + at + 11);
}

std::int64_t count(TestService& svc, const std::string& sql) {
  return svc.service().db().locked([&](Db& db) {
    Stmt s(db, sql);
    s.step();
    return s.integer(0);
  });
}

TEST(Outage, AConnectionTheDatabaseCutIsMadeAgainWithoutAnError) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only";
  TestService svc;
  std::string admin = svc.adminToken();
  std::string player = svc.signIn("cut_player");
  struct Case {
    const char* what;
    std::function<Reply()> call;
    long status;
  };
  const Case cases[] = {
      {"a read outside a transaction", [&] { return get(svc.url("/api/news")); }, 200},
      {"a signed-in read", [&] { return get(svc.url("/api/me"), bearer(player)); }, 200},
      {"a write", [&] {
         return postJson(svc.url("/api/admin/news"), {{"title", "t"}}, bearer(admin));
       }, 200},
      {"a sign-in start", [&] { return get(svc.url("/auth/discord?port=47200")); }, 200},
      {"an admin upload's check", [&] {
         return request("PUT", svc.url("/api/admin/blob/" + std::string(64, '0')), "x",
                        bearer(admin));
       }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(terminateConnections(svc), 0);
    Reply r = c.call();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(c.call().status, c.status);
  }
}

TEST(Outage, EveryRouteAnswers503WhileTheDatabaseIsDown) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only";
  TcpRelay relay(pgPort());
  TestService svc([&](Config& c) {
    c.database = relay.through(c.database);
    c.serverKey = "server-key-for-tests";
  });
  std::string admin = svc.adminToken();
  std::string player = svc.signIn("down_player");
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    Headers headers;
  };
  const Headers json = {"Content-Type: application/json"};
  auto with = [](Headers h, const std::string& token) {
    h.push_back("Authorization: Bearer " + token);
    return h;
  };
  const Case cases[] = {
      {"GET", "/api/news", "", {}},
      {"GET", "/api/shop", "", {}},
      {"GET", "/game/manifest.json", "", {}},
      {"GET", "/auth/discord?port=47200", "", {}},
      {"POST", "/auth/dev", "state=x&name=someone",
       {"Content-Type: application/x-www-form-urlencoded"}},
      {"GET", "/api/me", "", with({}, player)},
      {"POST", "/api/name", R"({"name":"down_renamed"})", with(json, player)},
      {"POST", "/api/buy", R"({"item":"x"})", with(json, player)},
      {"GET", "/api/admin/stats", "", with({}, admin)},
      {"POST", "/api/admin/news", R"({"title":"t"})", with(json, admin)},
      {"PUT", "/api/admin/blob/" + std::string(64, '0'), "x", with({}, admin)},
      {"POST", "/api/game/heartbeat", R"({"name":"s1","players":1,"max":8})",
       with(json, "server-key-for-tests")},
  };
  relay.cut(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.path));
    Reply r = request(c.method, svc.url(c.path), c.body, c.headers);
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_FALSE(r.headers["retry-after"].empty());
  }
  relay.up();
  EXPECT_EQ(get(svc.url("/api/news")).status, 200);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(player)).status, 200);
  EXPECT_EQ(postJson(svc.url("/api/admin/news"), {{"title", "back"}}, bearer(admin)).status, 200);
}

TEST(Outage, ReRunsThatRunOutAnswer503WithRetryAfter) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only";
  TestService svc;
  std::string player = svc.signIn("race_player");
  // Every new sign-in state loses its race, as under a storm of conflicting transactions.
  std::string schema = svc.database().schema();
  clusterQuery("CREATE FUNCTION " + schema +
               ".always_conflict() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
               "EXCEPTION 'forced' USING ERRCODE = 'serialization_failure'; END $$");
  clusterQuery("CREATE TRIGGER always_conflict BEFORE INSERT ON " + schema +
               ".signin_states FOR EACH ROW EXECUTE FUNCTION " + schema + ".always_conflict()");
  Reply r = get(svc.url("/auth/discord?port=47200"));
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_FALSE(r.headers["retry-after"].empty());
  // Nothing else is held up.
  EXPECT_EQ(get(svc.url("/api/me"), bearer(player)).status, 200);
}

TEST(Outage, PostgresDetailLinesAreFoldedIntoOneLine) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only";
  TestService svc;
  std::string what;
  try {
    svc.service().db().locked([](Db& db) {
      Stmt(db, "INSERT INTO news(id, title, body, created) VALUES(7, 'a', 'b', 0)").run();
      Stmt(db, "INSERT INTO news(id, title, body, created) VALUES(7, 'a', 'b', 0)").run();
    });
  } catch (const DbError& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("DETAIL"), std::string::npos) << what;
  EXPECT_EQ(what.find('\n'), std::string::npos) << what;
}

TEST(Housekeeping, RequestsLeaveExpiredRowsToThePeriodicJob) {
  TestService svc;
  svc.signIn("old_player");
  ASSERT_EQ(get(svc.url("/auth/discord?port=47200")).status, 200);  // a sign-in left unfinished
  svc.advance(31 * 86400);  // past the token's 30 days and the state's 10 minutes
  // A sign-in's transaction touches its own rows only: removing expired ones there made every
  // sign-in conflict with every other on PostgreSQL.
  std::string fresh = svc.signIn("new_player");
  auto expired = [&] {
    return count(svc, "SELECT COUNT(*) FROM signin_states WHERE expires <= " +
                          std::to_string(svc.now())) +
           count(svc, "SELECT COUNT(*) FROM tokens WHERE expires <= " + std::to_string(svc.now()));
  };
  EXPECT_EQ(expired(), 2);
  // The periodic job removes them, and only them.
  svc.service().housekeeping();
  EXPECT_EQ(expired(), 0);
  EXPECT_EQ(count(svc, "SELECT COUNT(*) FROM tokens"), 1);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(fresh)).status, 200);
}

TEST(Housekeeping, SignInsAtOnceAllSucceed) {
  // 30 players signing in at the same moment: on PostgreSQL their transactions used to
  // conflict over the expired-row clean-up until some ran out of reruns (500).
  TestService svc([](Config& c) { c.workerThreads = 16; });
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i)
    threads.emplace_back([&, i] {
      try {
        if (svc.signIn("crowd_" + std::to_string(i)).size() != 64) ++failed;
      } catch (const std::exception&) {
        ++failed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace tavu::svc::test
