// The game servers' API: heartbeats and match reports.
#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

// Both the fixture's config and the default key of `post` use this value, so a plain `post` is
// authorised and a test must pass another key to be refused.
const std::string kKey = "server-key-0123456789";

// Runs each test against its own `TestService`, since gtest builds a new fixture object per test.
// Requests go through the service's URL, and effects are read back from the profile, server list
// and admin statistics instead of the database.
class GameServerTest : public ::testing::Test {
 protected:
  TestService svc{[](Config& c) {
    c.serverKey = kKey;
    c.winCoins = 100;
    c.killCoins = 10;
    // With nothing paid at sign-in, a balance equals what the match reports paid.
    c.startCoins = 0;
  }};

  Reply post(const std::string& path, const nlohmann::json& body, const std::string& key = kKey) {
    return postJson(svc.url(path), body, bearer(key));
  }
};

TEST_F(GameServerTest, KeyIsRequired) {
  nlohmann::json beat = {{"name", "eu-1"}, {"players", 1}, {"max", 50}};
  EXPECT_EQ(postJson(svc.url("/api/game/heartbeat"), beat).status, 401);
  // Same length as the real key and different only in the last digit, so a match on a prefix would
  // not pass.
  Reply wrong = post("/api/game/heartbeat", beat, "server-key-0123456780");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.error(), msg::kBadServerKey);
  // A player's token is not a server key.
  EXPECT_EQ(post("/api/game/heartbeat", beat, svc.signIn("someone")).status, 401);

  // This instance is built without the fixture's settings, so even the key accepted elsewhere gets
  // 403 here, not 401.
  TestService closed;
  Reply r = postJson(closed.url("/api/game/heartbeat"), beat, bearer(kKey));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), msg::kServerApiClosed);
}

TEST_F(GameServerTest, HeartbeatKeepsAServerOnlineFor60Seconds) {
  std::string player = svc.signIn("watcher");
  std::string admin = svc.adminToken();
  ASSERT_EQ(post("/api/game/heartbeat", {{"name", "eu-1"}, {"players", 7}, {"max", 50}}).status, 200);
  auto servers = get(svc.url("/api/servers"), bearer(player)).json()["servers"];
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["name"], "eu-1");
  EXPECT_EQ(servers[0]["players"], 7);
  EXPECT_EQ(servers[0]["max"], 50);

  // The two steps pin the boundary: at 59 seconds the server is still listed, at exactly 60 it is
  // gone.
  svc.advance(59);
  EXPECT_EQ(get(svc.url("/api/servers"), bearer(player)).json()["servers"].size(), 1u);
  svc.advance(1);
  EXPECT_EQ(get(svc.url("/api/servers"), bearer(player)).json()["servers"].size(), 0u);
  // The admin statistics keep a silent server's row, with its last reported player count, where
  // the players' list drops it.
  auto stats = get(svc.url("/api/admin/stats"), bearer(admin)).json();
  ASSERT_EQ(stats["servers"].size(), 1u);
  EXPECT_EQ(stats["servers"][0]["online"], false);
  EXPECT_EQ(stats["servers"][0]["players"], 7);
  // The console says since when a silent server has not reported.
  EXPECT_EQ(stats["servers"][0]["lastSeen"], isoTime(svc.now() - 60));

  // The row is keyed by name, so this heartbeat updates the existing entry and `servers[0]` is
  // still the same server.
  ASSERT_EQ(post("/api/game/heartbeat", {{"name", "eu-1"}, {"players", 3}, {"max", 50}}).status, 200);
  stats = get(svc.url("/api/admin/stats"), bearer(admin)).json();
  EXPECT_EQ(stats["servers"][0]["online"], true);
  EXPECT_EQ(stats["servers"][0]["players"], 3);
}

TEST_F(GameServerTest, HeartbeatRefusesBadFigures) {
  // `max` is read first and then serves as the upper bound for `players`, which is why 51 of 50
  // fails although 51 alone is within range.
  const nlohmann::json cases[] = {
      {{"name", ""}, {"players", 1}, {"max", 50}},
      {{"name", "eu-1"}, {"players", 51}, {"max", 50}},
      {{"name", "eu-1"}, {"players", -1}, {"max", 50}},
      {{"name", "eu-1"}, {"players", 1}, {"max", 0}},
      {{"name", "eu-1"}, {"players", "1"}, {"max", 50}},
      {{"players", 1}, {"max", 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/api/game/heartbeat", c).status, 400) << c.dump();
}

TEST_F(GameServerTest, MatchReportPaysAndCounts) {
  std::string winnerToken = svc.signIn("winner");
  std::string loserToken = svc.signIn("loser");
  std::int64_t loserId = get(svc.url("/api/me"), bearer(loserToken)).json()["profile"]["id"];
  // The winner is named in two spellings and the loser by id, so both kinds of reference are
  // covered. The handler adds the winner with 0 kills only if no row named that account, so the 5
  // kills stay and pay 5 * 10 + 100 = 150.
  nlohmann::json report = {{"match", "m-1"},
                           {"server", "eu-1"},
                           {"winner", "Winner"},
                           {"kills", {{{"player", "winner"}, {"kills", 5}},
                                      {{"player", loserId}, {"kills", 2}}}}};
  Reply r = post("/api/game/match", report);
  ASSERT_EQ(r.status, 200) << r.body;
  auto w = get(svc.url("/api/me"), bearer(winnerToken)).json()["profile"];
  auto l = get(svc.url("/api/me"), bearer(loserToken)).json()["profile"];
  EXPECT_EQ(w["wins"], 1);
  EXPECT_EQ(w["kills"], 5);
  EXPECT_EQ(w["coins"], 100 + 5 * 10);
  EXPECT_EQ(l["wins"], 0);
  EXPECT_EQ(l["kills"], 2);
  EXPECT_EQ(l["coins"], 20);

  // A resent report is acknowledged and not counted twice.
  Reply again = post("/api/game/match", report);
  EXPECT_EQ(again.status, 200);
  // The report id is looked up before any player is resolved or paid, so the repeat returns early
  // and the balance stays at 150.
  EXPECT_EQ(again.json()["duplicate"], true);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(winnerToken)).json()["profile"]["coins"], 150);
  EXPECT_EQ(get(svc.url("/api/admin/stats"), bearer(svc.adminToken())).json()["matches"], 1);
}

TEST_F(GameServerTest, MatchReportWithAnUnknownPlayerChangesNothing) {
  std::string token = svc.signIn("real");
  // The valid row comes before the unknown one on purpose: the handler resolves every row before
  // it writes anything, so "real" gets neither the win nor the 3 kills' coins.
  Reply r = post("/api/game/match", {{"winner", "real"},
                                     {"kills", {{{"player", "real"}, {"kills", 3}},
                                                {{"player", "ghost"}, {"kills", 1}}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), std::string(msg::kUnknownPlayer) + "ghost");
  auto p = get(svc.url("/api/me"), bearer(token)).json()["profile"];
  EXPECT_EQ(p["wins"], 0);
  EXPECT_EQ(p["coins"], 0);
  // In the second body both spellings resolve to one account, and a report may list an account
  // only once.
  const nlohmann::json bad[] = {
      {{"kills", {{{"player", "real"}, {"kills", -1}}}}},
      {{"kills", {{{"player", "real"}, {"kills", 1}}, {{"player", "REAL"}, {"kills", 1}}}}},
      {{"kills", "many"}},
  };
  for (const auto& b : bad) EXPECT_EQ(post("/api/game/match", b).status, 400) << b.dump();
}

}  // namespace
}  // namespace tavu::svc::test
