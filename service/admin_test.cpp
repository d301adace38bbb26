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

// The reply says what the change did: the balance before and after, and whether it stopped at zero.
TEST_F(AdminTest, CoinsReplySaysWhenTheBalanceStoppedAtZero) {
  svc.signIn("spender");
  const std::int64_t id = idOf("spender");
  struct Case {
    std::int64_t delta, from, to;
    bool clamped;
  };
  for (const Case& c : {Case{-500, 2000, 1500, false}, Case{-1500, 1500, 0, false},
                        Case{-99999, 0, 0, true}, Case{10, 0, 10, false}, Case{-11, 10, 0, true}}) {
    SCOPED_TRACE(c.delta);
    Reply r = post("/api/admin/coins", {{"user", id}, {"delta", c.delta}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["from"], c.from);
    EXPECT_EQ(r.json()["to"], c.to);
    EXPECT_EQ(r.json()["clamped"], c.clamped);
    EXPECT_EQ(r.json()["user"]["coins"], c.to);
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
  // The refusal names the kinds as the shop page does ("מוצגים").
  EXPECT_NE(std::string(msg::kBadShop).find("2 פריטים מוצגים"), std::string::npos);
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

// The shop of any of the next seven days can be set ahead of time; the rotation fills the days left
// unset, and the list says which days are set by hand.
TEST_F(AdminTest, ShopDaysAhead) {
  const std::int64_t day = 86400;
  auto dateIn = [&](int n) { return utcDate(svc.now() + n * day); };
  nlohmann::json tomorrow = {{"featured", {"skin.cop", "skin.boss"}}, {"daily", {"pick.axe"}}, {"day", dateIn(1)}};
  ASSERT_EQ(post("/api/admin/shop", tomorrow).status, 200);
  nlohmann::json last = {{"featured", {"skin.boss", "skin.cop"}}, {"daily", {"glider.storm"}}, {"day", dateIn(6)}};
  ASSERT_EQ(post("/api/admin/shop", last).status, 200);
  for (const nlohmann::json& when : {nlohmann::json(dateIn(7)), nlohmann::json(dateIn(-1)), nlohmann::json("tomorrow"),
                                     nlohmann::json(1)}) {
    SCOPED_TRACE(when.dump());
    nlohmann::json body = tomorrow;
    body["day"] = when;
    Reply r = post("/api/admin/shop", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), msg::kBadShopDay);
  }
  // Today's shop is still the rotation's.
  EXPECT_EQ(get(svc.url("/api/shop")).json()["override"], false);

  Reply list = get(svc.url("/api/admin/shop-days"), bearer(admin));
  ASSERT_EQ(list.status, 200) << list.body;
  auto days = list.json()["days"];
  ASSERT_EQ(days.size(), 7u);
  for (int n = 0; n < 7; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(days[n]["date"], dateIn(n));
    bool manual = n == 1 || n == 6;
    EXPECT_EQ(days[n]["manual"], manual);
    if (!manual) {
      EXPECT_EQ(days[n]["daily"], nlohmann::json(rotationFor(utcDayNumber(svc.now()) + n).daily));
    }
  }
  EXPECT_EQ(days[1]["featured"], tomorrow["featured"]);
  EXPECT_EQ(days[6]["daily"], last["daily"]);

  // Tomorrow comes: the shop set for it is the day's shop.
  svc.advance(day);
  auto shop = get(svc.url("/api/shop")).json();
  EXPECT_EQ(shop["override"], true);
  EXPECT_EQ(shop["shop"]["featured"], tomorrow["featured"]);
  // A day set ahead goes back to the rotation by its date.
  ASSERT_EQ(post("/api/admin/shop", {{"reset", true}, {"day", dateIn(5)}}).status, 200);
  EXPECT_EQ(get(svc.url("/api/admin/shop-days"), bearer(admin)).json()["days"][5]["manual"], false);
  EXPECT_EQ(get(svc.url("/api/admin/shop-days"), bearer(svc.signIn("player_p"))).status, 403);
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

// An entry is edited under its id, with the rules of a new one; its place in the list stays.
TEST_F(AdminTest, NewsEdit) {
  std::int64_t first = post("/api/admin/news", {{"title", "ראשון"}, {"body", "א"}}).json()["id"];
  std::int64_t second = post("/api/admin/news", {{"title", "שני"}, {"body", "ב"}}).json()["id"];
  Reply edited = post("/api/admin/news", {{"id", first}, {"title", " ראשון, מתוקן "}, {"body", "א2"}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json()["id"], first);
  auto news = get(svc.url("/api/news")).json()["news"];
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["id"], second);
  EXPECT_EQ(news[1]["id"], first);
  EXPECT_EQ(news[1]["title"], "ראשון, מתוקן");
  EXPECT_EQ(news[1]["body"], "א2");

  struct Case {
    nlohmann::json body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {{{"id", second + 1}, {"title", "x"}, {"body", ""}}, 404, msg::kNewsMissing},
      {{{"id", first}, {"title", " "}, {"body", ""}}, 400, msg::kNewsTitle},
      {{{"id", first}, {"title", std::string(121, 'x')}}, 400, msg::kNewsTooLong},
      {{{"id", "1"}, {"title", "x"}}, 400, msg::kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = post("/api/admin/news", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(get(svc.url("/api/news")).json()["news"][1]["title"], "ראשון, מתוקן");
  // Only admins edit.
  Reply player = postJson(svc.url("/api/admin/news"), {{"id", first}, {"title", "x"}}, bearer(svc.signIn("player_p")));
  EXPECT_EQ(player.status, 403);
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

// The console's audit table: pages by the service, filtered by player (the account, whatever its name
// since) and by action; player actions carry the player's account id.
TEST_F(AdminTest, AuditPagesAndFilters) {
  svc.signIn("first");
  svc.signIn("second");
  const std::int64_t first = idOf("first");
  const std::int64_t second = idOf("second");
  for (int i = 0; i < 3; i++) ASSERT_EQ(post("/api/admin/coins", {{"user", first}, {"delta", 1}}).status, 200);
  ASSERT_EQ(post("/api/admin/coins", {{"user", second}, {"delta", 5}}).status, 200);
  ASSERT_EQ(post("/api/admin/ban", {{"user", first}, {"banned", true}}).status, 200);
  ASSERT_EQ(post("/api/admin/news", {{"title", "t"}}).status, 200);
  auto page = [&](const std::string& query) {
    Reply r = get(svc.url("/api/admin/audit" + query), bearer(admin));
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return r.json();
  };
  auto actions = [](const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& e : reply["entries"]) out.push_back(e["action"].get<std::string>() + ":" + e["target"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(actions(page("")), (V{"news:1", "ban:first", "coins:second", "coins:first", "coins:first", "coins:first"}));
  EXPECT_EQ(page("")["entries"][1]["targetId"], first);
  EXPECT_EQ(page("")["entries"][0]["targetId"], nullptr);
  EXPECT_EQ(page("")["next"], nullptr);
  // By player: by the account id, or by the text a look-up takes; a rename does not hide the past.
  svc.service().db().transaction([&](Db& db) {
    Stmt(db, "UPDATE accounts SET name = 'renamed', name_key = 'renamed' WHERE id = ?").bind(first).run();
  });
  EXPECT_EQ(actions(page("?player=" + std::to_string(first))), (V{"ban:first", "coins:first", "coins:first", "coins:first"}));
  EXPECT_EQ(actions(page("?player=renamed&action=coins")), (V{"coins:first", "coins:first", "coins:first"}));
  EXPECT_EQ(actions(page("?player=nobody")), V{});
  EXPECT_EQ(actions(page("?action=ban")), V{"ban:first"});
  // Pages of `limit` entries; "next" is the "before" of the following page.
  auto one = page("?action=coins&limit=2");
  EXPECT_EQ(actions(one), (V{"coins:second", "coins:first"}));
  ASSERT_TRUE(one["next"].is_number());
  auto two = page("?action=coins&limit=2&before=" + one["next"].dump());
  EXPECT_EQ(actions(two), (V{"coins:first", "coins:first"}));
  EXPECT_EQ(two["next"], nullptr);
  for (const char* bad : {"?limit=0", "?limit=101", "?limit=x", "?before=x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get(svc.url(std::string("/api/admin/audit") + bad), bearer(admin)).status, 400);
  }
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
