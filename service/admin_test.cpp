// The admin console's API.
#include <gtest/gtest.h>

#include "catalog.h"
#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

class AdminTest : public ::testing::Test {
 protected:
  // The status of a development sign-in by `name` for a new account (the form's answer).
  long devSignInStatus(const std::string& name) {
    std::string state = stateFrom(get(svc.url("/auth/discord?port=47200")).body);
    return request("POST", svc.url("/auth/dev"), "state=" + state + "&name=" + name,
                   {"Content-Type: application/x-www-form-urlencoded"})
        .status;
  }

  TestService svc{[](Config& c) { c.startCoins = 2000; }};
  std::string admin = svc.adminToken();

  Reply post(const std::string& path, const nlohmann::json& body) {
    return postJson(svc.url(path), body, bearer(admin));
  }
  nlohmann::json lookup(const std::string& q) {
    Reply r = get(svc.url("/api/admin/user?q=" + q), bearer(admin));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["user"];
  }
  std::int64_t idOf(const std::string& name) { return lookup(name)["id"].get<std::int64_t>(); }
};

TEST_F(AdminTest, LookupByNameIdOrDiscordId) {
  svc.signIn("Player_One");
  nlohmann::json u = lookup("player_one");
  EXPECT_EQ(u["name"], "Player_One");
  EXPECT_EQ(u["coins"], 2000);
  EXPECT_EQ(u["wins"], 0);
  EXPECT_EQ(u["banned"], false);
  EXPECT_EQ(u["owned"].size(), 6u);
  EXPECT_EQ(lookup(std::to_string(u["id"].get<std::int64_t>()))["name"], "Player_One");
  EXPECT_EQ(lookup("%20Player_One%20")["id"], u["id"]);

  Reply missing = get(svc.url("/api/admin/user?q=ghost"), bearer(admin));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), msg::kNoPlayer);
  EXPECT_EQ(get(svc.url("/api/admin/user?q="), bearer(admin)).error(), msg::kNeedPlayer);
}

TEST_F(AdminTest, CoinsCases) {
  svc.signIn("rich");
  std::int64_t id = lookup("rich")["id"];
  std::string idText = std::to_string(id);
  struct Case {
    nlohmann::json user;
    nlohmann::json delta;
    int status;
    std::int64_t coins;
  };
  const Case cases[] = {
      {id, 500, 200, 2500},        // the id as a number, as the console sends it
      {idText, -1000, 200, 1500},  // or its digits
      {id, -99999, 200, 0},        // never below zero
      {id, 0, 200, 0},
      {id, "10", 400, 0},
      {id, 1.5, 400, 0},
      {id, 2000000000, 400, 0},
      {id, std::uint64_t{18446744073709551615u}, 400, 0},  // not read as -1
      {"rich", 5, 400, 0},  // a name is no account id
      {999999, 5, 404, 0},
      {"", 5, 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.dump() + " " + c.delta.dump());
    Reply r = post("/api/admin/coins", {{"user", c.user}, {"delta", c.delta}});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.json()["user"]["coins"], c.coins);
    }
    EXPECT_EQ(lookup("rich")["coins"], c.coins);
  }
}

TEST_F(AdminTest, GiveAndFullLocker) {
  svc.signIn("collector");
  const std::int64_t collector = idOf("collector");
  EXPECT_EQ(post("/api/admin/give", {{"user", collector}, {"item", "glider.galaxy"}}).status, 200);
  Reply again = post("/api/admin/give", {{"user", collector}, {"item", "glider.galaxy"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), msg::kPlayerHasItem);
  EXPECT_EQ(post("/api/admin/give", {{"user", collector}, {"item", "skin.oxu"}}).status, 409);
  EXPECT_EQ(post("/api/admin/give", {{"user", collector}, {"item", "nope"}}).error(),
            msg::kUnknownItem);

  Reply full = post("/api/admin/full-locker", {{"user", collector}});
  ASSERT_EQ(full.status, 200);
  std::size_t all = catalogItems().size();
  // Every item but the six free ones and the galaxy glider given before.
  EXPECT_EQ(full.json()["granted"], all - 7);
  EXPECT_EQ(full.json()["user"]["owned"].size(), all);
  EXPECT_EQ(post("/api/admin/full-locker", {{"user", collector}}).json()["granted"], 0);
  EXPECT_EQ(post("/api/admin/full-locker", {{"user", ""}}).error(), msg::kNeedPlayer);
}

TEST_F(AdminTest, BanRevokesTokensAndUnbanLetsBackIn) {
  std::string token = svc.signIn("villain");
  const std::int64_t villain = idOf("villain");
  Reply ban = post("/api/admin/ban", {{"user", villain}, {"banned", true}});
  ASSERT_EQ(ban.status, 200);
  EXPECT_EQ(ban.json()["user"]["banned"], true);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(token)).status, 401);
  EXPECT_EQ(post("/api/admin/ban", {{"user", villain}, {"banned", "yes"}}).status, 400);

  EXPECT_EQ(post("/api/admin/ban", {{"user", villain}, {"banned", false}}).status, 200);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(svc.signIn("villain"))).status, 200);
}

// A name and an account id never stand for each other: actions take the id only, a look-up says how it
// matched and shows the other player the same text names, and new names of digits only are refused.
TEST_F(AdminTest, IdsAndNamesNeverMix) {
  svc.signIn("alice");
  const std::int64_t alice = idOf("alice");
  std::string mallory = svc.signIn("mallory");
  const std::int64_t malloryId = idOf("mallory");
  const std::string aliceId = std::to_string(alice);

  auto setName = [&](const std::string& name) {
    svc.service().db().transaction([&](Db& db) {
      Stmt(db, "UPDATE accounts SET name = ?, name_key = ? WHERE id = ?").bind(name).bind(name).bind(malloryId).run();
    });
  };
  // A new name of digits only is refused (it could be another player's id); other names are not.
  Reply rename = postJson(svc.url("/api/name"), {{"name", "12345"}}, bearer(mallory));
  EXPECT_EQ(rename.status, 400);
  EXPECT_EQ(rename.error(), msg::kDigitName);
  EXPECT_EQ(postJson(svc.url("/api/name"), {{"name", "m4ll0ry"}}, bearer(mallory)).status, 200);
  // A new development account by a name of digits only is refused too.
  EXPECT_EQ(devSignInStatus("67890"), 400);

  // An account named in digits from before keeps its name and can still take it again.
  setName("12345");
  EXPECT_EQ(postJson(svc.url("/api/name"), {{"name", "12345"}}, bearer(mallory)).status, 200);
  // Such an old name can be another player's id written out.
  setName(aliceId);

  // The look-up of those digits shows the player of that name and says so, and lists alice, whose id
  // they are.
  Reply found = get(svc.url("/api/admin/user?q=" + aliceId), bearer(admin));
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json()["user"]["id"], malloryId);
  EXPECT_EQ(found.json()["match"], "name");
  ASSERT_EQ(found.json()["others"].size(), 1u) << found.body;
  EXPECT_EQ(found.json()["others"][0]["id"], alice);
  EXPECT_EQ(found.json()["others"][0]["name"], "alice");
  EXPECT_EQ(found.json()["others"][0]["match"], "id");
  Reply byName = get(svc.url("/api/admin/user?q=alice"), bearer(admin));
  EXPECT_EQ(byName.json()["match"], "name");
  EXPECT_EQ(byName.json()["others"], nlohmann::json::array());

  // Actions by those digits reach alice, the account with that id, whichever way they are written.
  for (nlohmann::json user : {nlohmann::json(alice), nlohmann::json(aliceId)}) {
    SCOPED_TRACE(user.dump());
    Reply ban = post("/api/admin/ban", {{"user", user}, {"banned", true}});
    ASSERT_EQ(ban.status, 200);
    EXPECT_EQ(ban.json()["user"]["id"], alice);
    EXPECT_EQ(get(svc.url("/api/me"), bearer(mallory)).status, 200);  // the digit-named player is untouched
    EXPECT_EQ(post("/api/admin/ban", {{"user", user}, {"banned", false}}).status, 200);
  }
  // Names are never taken as the target.
  for (const char* path : {"/api/admin/coins", "/api/admin/give", "/api/admin/full-locker", "/api/admin/ban"}) {
    SCOPED_TRACE(path);
    Reply r = post(path, {{"user", "alice"}, {"delta", 1}, {"item", "glider.galaxy"}, {"banned", true}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), msg::kPlayerById);
  }
  EXPECT_EQ(lookup("alice")["banned"], false);
}

TEST_F(AdminTest, ShopOverrideCases) {
  struct Case {
    const char* what;
    nlohmann::json body;
    int status;
  };
  const Case cases[] = {
      {"one featured", {{"featured", {"skin.cop"}}, {"daily", {"pick.axe"}}}, 400},
      {"three featured", {{"featured", {"skin.cop", "pick.axe", "skin.boss"}}, {"daily", {"pick.ice"}}}, 400},
      {"free item", {{"featured", {"skin.cop", "skin.oxu"}}, {"daily", {"pick.axe"}}}, 400},
      {"unknown item", {{"featured", {"skin.cop", "x"}}, {"daily", {"pick.axe"}}}, 400},
      {"repeated daily", {{"featured", {"skin.cop", "skin.boss"}}, {"daily", {"pick.axe", "pick.axe"}}}, 400},
      {"no daily", {{"featured", {"skin.cop", "skin.boss"}}, {"daily", nlohmann::json::array()}}, 400},
      {"good", {{"featured", {"skin.cop", "skin.boss"}}, {"daily", {"pick.axe", "glider.storm"}}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post("/api/admin/shop", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r.error(), msg::kBadShop);
    }
  }
  auto shop = get(svc.url("/api/shop")).json()["shop"];
  EXPECT_EQ(shop["featured"], nlohmann::json({"skin.cop", "skin.boss"}));
  EXPECT_EQ(shop["daily"], nlohmann::json({"pick.axe", "glider.storm"}));

  // The override holds for its UTC date only.
  svc.advance(86400);
  EXPECT_EQ(get(svc.url("/api/shop")).json()["shop"]["daily"],
            nlohmann::json(rotationFor(utcDayNumber(svc.now())).daily));
  svc.advance(-86400);
  ASSERT_EQ(post("/api/admin/shop", {{"reset", true}}).status, 200);
  EXPECT_EQ(get(svc.url("/api/shop")).json()["shop"]["daily"],
            nlohmann::json(rotationFor(utcDayNumber(svc.now())).daily));
}

TEST_F(AdminTest, NewsCases) {
  Reply added = post("/api/admin/news", {{"title", " כותרת "}, {"body", "תוכן"}});
  ASSERT_EQ(added.status, 200);
  std::int64_t id = added.json()["id"];
  auto news = get(svc.url("/api/news")).json()["news"];
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0]["title"], "כותרת");
  EXPECT_EQ(news[0]["id"], id);

  EXPECT_EQ(post("/api/admin/news", {{"title", ""}, {"body", "x"}}).error(), msg::kNewsTitle);
  EXPECT_EQ(post("/api/admin/news", {{"title", std::string(121, 'x')}, {"body", ""}}).error(),
            msg::kNewsTooLong);
  EXPECT_EQ(post("/api/admin/news", {{"delete", id + 1}}).status, 404);
  EXPECT_EQ(post("/api/admin/news", {{"delete", std::to_string(id)}}).status, 400);
  EXPECT_EQ(post("/api/admin/news", {{"delete", id}}).status, 200);
  EXPECT_EQ(get(svc.url("/api/news")).json()["news"].size(), 0u);
}

// A zero character cannot be stored as text by every database (PostgreSQL refuses it): a body that holds
// one anywhere, key or value, is refused as a bad request, and nothing is stored.
TEST_F(AdminTest, AZeroCharacterInABodyIsABadRequest) {
  const std::string zero("a\0b", 3);
  for (const nlohmann::json& body : {nlohmann::json{{"title", zero}, {"body", "x"}},
                                     nlohmann::json{{"title", "t"}, {"body", zero}},
                                     nlohmann::json{{"title", "t"}, {"body", "x"}, {"more", {{zero, 1}}}}}) {
    SCOPED_TRACE(body.dump());
    Reply r = post("/api/admin/news", body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), msg::kBadRequest);
  }
  EXPECT_EQ(get(svc.url("/api/news")).json()["news"].size(), 0u);
}

TEST_F(AdminTest, StatsCountTodaysSalesAndRecentPurchases) {
  ASSERT_EQ(post("/api/admin/shop", {{"featured", {"skin.cop", "skin.boss"}}, {"daily", {"pick.axe"}}}).status, 200);
  std::string a = svc.signIn("alpha");
  std::string b = svc.signIn("beta");
  ASSERT_EQ(postJson(svc.url("/api/buy"), {{"item", "skin.cop"}}, bearer(a)).status, 200);
  ASSERT_EQ(postJson(svc.url("/api/gift"), {{"item", "pick.axe"}, {"to", "alpha"}}, bearer(b)).status, 200);
  ASSERT_EQ(post("/api/admin/maintenance", {{"on", false}, {"msg", "later"}}).status, 200);

  Reply r = get(svc.url("/api/admin/stats"), bearer(admin));
  ASSERT_EQ(r.status, 200);
  auto s = r.json();
  EXPECT_EQ(s["users"], 3);  // boss, alpha, beta
  EXPECT_EQ(s["matches"], 0);
  EXPECT_EQ(s["salesToday"], 2);
  EXPECT_EQ(s["coinsSpentToday"], 1100 + 600);
  EXPECT_EQ(s["servers"], nlohmann::json::array());
  ASSERT_EQ(s["recent"].size(), 2u);
  EXPECT_EQ(s["recent"][0]["name"], "beta");
  EXPECT_EQ(s["recent"][0]["item"], "pick.axe");
  EXPECT_EQ(s["recent"][0]["price"], 600);
  EXPECT_EQ(s["recent"][1]["name"], "alpha");
  EXPECT_EQ(s["recent"][1]["price"], 1100);
  EXPECT_EQ(s["maintenance"]["msg"], "later");

  // Tomorrow's figures start again from zero.
  svc.advance(86400);
  auto tomorrow = get(svc.url("/api/admin/stats"), bearer(admin)).json();
  EXPECT_EQ(tomorrow["salesToday"], 0);
  EXPECT_EQ(tomorrow["coinsSpentToday"], 0);
}

}  // namespace
}  // namespace tavu::svc::test
