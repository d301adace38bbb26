// The day's shop, purchases, gifts and maintenance.
#include <gtest/gtest.h>

#include <thread>

#include "catalog.h"
#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

// Whole strings are appended, so a letter of several bytes is never split.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each test gets a service of its own whose shop is fixed by an admin override, so prices and
// stock do not depend on the day's rotation.
class ShopTest : public ::testing::Test {
 protected:
  TestService svc{[](Config& c) { c.startCoins = 2000; }};
  std::string admin = svc.adminToken();

  void SetUp() override {
    // skin.cop and glider.royal are epic (1400; featured 1100), skin.hipster epic, pick.axe
    // uncommon (600), skin.boss legendary (2000).
    Reply r = postJson(svc.url("/api/admin/shop"),
                       {{"featured", {"skin.cop", "glider.royal"}},
                        {"daily", {"skin.hipster", "pick.axe", "skin.boss", "skin.cop"}}},
                       bearer(admin));
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise run against
    // the automatic shop.
    ASSERT_EQ(r.status, 200) << r.body;
  }

  Reply buy(const std::string& token, const std::string& item) {
    return postJson(svc.url("/api/buy"), {{"item", item}}, bearer(token));
  }
  // The profile is fetched anew, so the tests see what was stored and not just what a purchase
  // reply claimed.
  nlohmann::json profile(const std::string& token) {
    return get(svc.url("/api/me"), bearer(token)).json()["profile"];
  }
  static bool owns(const nlohmann::json& p, const std::string& item) {
    for (const auto& id : p["owned"])
      if (id == item) return true;
    return false;
  }
};

TEST_F(ShopTest, AutomaticShopFollowsTheUtcDate) {
  // The fixture's own service has an override for the day; a second service without one is needed
  // to reach the rotation.
  TestService fresh;
  Reply r = get(fresh.url("/api/shop"));
  ASSERT_EQ(r.status, 200);
  // The expected lists come from the same rotationFor the service uses, so this checks which day
  // is chosen, not what the rotation holds.
  ShopDay expected = rotationFor(utcDayNumber(kTestEpoch));
  EXPECT_EQ(r.json()["shop"]["featured"], nlohmann::json(expected.featured));
  EXPECT_EQ(r.json()["shop"]["daily"], nlohmann::json(expected.daily));
  EXPECT_EQ(r.json()["shop"]["featured"].size(), 2u);
  EXPECT_EQ(r.json()["shop"]["daily"].size(), 6u);
  EXPECT_EQ(r.json()["shop"]["date"], "2025-05-07");

  // 11:59:59 later is still the same day; one second more is the next day's shop.
  fresh.advance(12 * 3600 - 1);
  EXPECT_EQ(get(fresh.url("/api/shop")).json()["shop"]["daily"], nlohmann::json(expected.daily));
  fresh.advance(1);
  // The two advances add up to 12 hours, which takes the clock from noon to exactly midnight: that
  // instant already belongs to the new day.
  ShopDay next = rotationFor(utcDayNumber(kTestEpoch) + 1);
  EXPECT_EQ(get(fresh.url("/api/shop")).json()["shop"]["daily"], nlohmann::json(next.daily));
}

TEST_F(ShopTest, BuyCases) {
  std::string token = svc.signIn("buyer");
  struct Case {
    const char* item;
    int status;
    std::string error;
    std::int64_t coinsAfter;
  };
  // The rows run in order on one account, and coinsAfter is its running balance: 2000 - 1100 =
  // 900, then 900 - 600 = 300. The second skin.cop also shows that ownership is checked before
  // coins, since 900 would not pay 1100.
  const Case cases[] = {
      {"skin.nobody", 400, msg::kUnknownItem, 2000},
      {"pick.default", 400, msg::kFreeItem, 2000},
      {"skin.gorvu", 400, msg::kNotInShop, 2000},
      {"skin.cop", 200, "", 900},  // featured: 1400 at 20 % off, to the nearest 50
      {"skin.cop", 409, msg::kOwned, 900},
      {"skin.boss", 409, msg::kNoCoins, 900},
      {"pick.axe", 200, "", 300},  // daily: full price 600
      {"skin.hipster", 409, msg::kNoCoins, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Reply r = buy(token, c.item);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
    if (c.status == 200) {
      EXPECT_EQ(r.json()["profile"]["coins"], c.coinsAfter);
      EXPECT_TRUE(owns(r.json()["profile"], c.item));
    }
    // The stored balance is compared after refusals too, so a refused purchase that still took
    // coins would show.
    EXPECT_EQ(profile(token)["coins"], c.coinsAfter);
  }
  EXPECT_FALSE(owns(profile(token), "skin.boss"));
  // A body without an item is a valid JSON object, so it passes Call::json and is refused by
  // itemArg.
  Reply missing = postJson(svc.url("/api/buy"), nlohmann::json::object(), bearer(token));
  EXPECT_EQ(missing.status, 400);
}

TEST_F(ShopTest, DailyOnlyItemCostsTheFullPrice) {
  std::string token = svc.signIn("buyer2");
  Reply r = buy(token, "skin.hipster");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["price"], 1400);
  // The item is in the daily list but not featured, so nothing is taken off: 2000 - 1400 = 600.
  EXPECT_EQ(r.json()["profile"]["coins"], 600);
}

TEST_F(ShopTest, ConcurrentPurchasesNeverOverspend) {
  // 2000 coins buy one of skin.boss (2000) and skin.hipster (1400), never both.
  std::string token = svc.signIn("racer");
  // Each thread writes a reply of its own, and both are joined before either is read, so the
  // replies need no lock.
  Reply a, b;
  std::thread t1([&] { a = buy(token, "skin.boss"); });
  std::thread t2([&] { b = buy(token, "skin.hipster"); });
  t1.join();
  t2.join();
  EXPECT_EQ((a.status == 200) + (b.status == 200), 1) << a.body << b.body;
  auto p = profile(token);
  // Either purchase may win. The balance must match the winner: 2000 - 2000 = 0 for skin.boss,
  // 2000 - 1400 = 600 for skin.hipster.
  EXPECT_EQ(p["coins"], a.status == 200 ? 0 : 600);
  // Two unequal booleans mean that exactly one of the items is owned.
  EXPECT_NE(owns(p, "skin.boss"), owns(p, "skin.hipster"));
}

TEST_F(ShopTest, GiftCases) {
  std::string giver = svc.signIn("giver");
  std::string friendToken = svc.signIn("Friend");
  // The letter takes two bytes in UTF-8, so a limit counted in bytes would refuse this note of 160
  // bytes.
  std::string note80 = repeat("ש", 80);
  struct Case {
    const char* what;
    nlohmann::json body;
    int status;
    std::string error;
  };
  // The order matters: "good gift" must come before the last two rows, which need a friend who
  // owns skin.cop and a giver left with 900 coins. "GIVER" and "friend" show that the recipient is
  // found whatever the letter case.
  const Case cases[] = {
      {"unknown recipient", {{"item", "skin.cop"}, {"to", "nobody_here"}, {"msg", ""}}, 404,
       msg::kNoSuchPlayer},
      {"empty recipient", {{"item", "skin.cop"}, {"to", "  "}, {"msg", ""}}, 404,
       msg::kNoSuchPlayer},
      {"to oneself", {{"item", "skin.cop"}, {"to", "GIVER"}, {"msg", ""}}, 400, msg::kGiftSelf},
      {"note of 81 characters", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", note80 + "!"}},
       400, msg::kNoteTooLong},
      {"not in the shop", {{"item", "skin.gorvu"}, {"to", "friend"}, {"msg", ""}}, 400,
       msg::kNotInShop},
      // Control characters and direction overrides, which would garble the friend's gift list.
      {"a note with a control character", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "hi\x07"}}, 400, msg::kBadNote},
      {"a note with a line feed", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "a\nb"}}, 400, msg::kBadNote},
      {"a note with a C1 control", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "a\xC2\x9B" "b"}}, 400, msg::kBadNote},
      {"a note with a right-to-left override", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "\xE2\x80\xAEtxt.exe"}}, 400, msg::kBadNote},
      {"a note with an embedding", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "a\xE2\x80\xAA" "b"}}, 400, msg::kBadNote},
      {"a note with an isolate", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "a\xE2\x81\xA7" "b"}}, 400, msg::kBadNote},
      {"a note with a pop", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", "a\xE2\x81\xA9" "b"}}, 400, msg::kBadNote},
      {"good gift", {{"item", "skin.cop"}, {"to", " friend "}, {"msg", "  " + note80 + " "}}, 200,
       ""},
      {"recipient owns it", {{"item", "skin.cop"}, {"to", "friend"}, {"msg", ""}}, 409,
       msg::kFriendOwns},
      {"too few coins", {{"item", "skin.boss"}, {"to", "friend"}}, 409, msg::kNoCoins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = postJson(svc.url("/api/gift"), c.body, bearer(giver));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
  }
  auto g = profile(giver);
  EXPECT_EQ(g["coins"], 900);  // the sender paid the featured price once
  EXPECT_FALSE(owns(g, "skin.cop"));
  auto f = profile(friendToken);
  EXPECT_EQ(f["coins"], 2000);
  EXPECT_TRUE(owns(f, "skin.cop"));
  // This is fatal because the lines below index the first gift. A size of 1 also shows that the
  // refused gifts left no record.
  ASSERT_EQ(f["inbox"].size(), 1u);
  EXPECT_EQ(f["inbox"][0]["item"], "skin.cop");
  EXPECT_EQ(f["inbox"][0]["from"], "giver");
  // The note was sent with spaces around it and is stored trimmed.
  EXPECT_EQ(f["inbox"][0]["msg"], note80);
}

TEST_F(ShopTest, MaintenanceStopsPlayersButNotAdmins) {
  std::string player = svc.signIn("player1");
  // The recipient must exist for the admin's gift below to succeed.
  svc.signIn("friend2");
  ASSERT_EQ(postJson(svc.url("/api/admin/maintenance"), {{"on", true}, {"msg", "עדכון גרסה"}},
                     bearer(admin))
                .status,
            200);
  EXPECT_EQ(get(svc.url("/api/news")).json()["maintenance"],
            nlohmann::json({{"on", true}, {"msg", "עדכון גרסה"}}));
  // The refusal joins the fixed text and the admin's own message with a colon.
  const std::string refused = std::string(msg::kMaintenance) + ": עדכון גרסה";
  struct Case {
    const char* path;
    nlohmann::json body;
  };
  // The admin buys pick.axe and then gives the same item away, which works because a gift checks
  // the recipient's ownership and not the sender's.
  const Case cases[] = {
      {"/api/buy", {{"item", "pick.axe"}}},
      {"/api/gift", {{"item", "pick.axe"}, {"to", "friend2"}}},
      {"/api/name", {{"name", "renamed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = postJson(svc.url(c.path), c.body, bearer(player));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.error(), refused);
    // The admin repeats the call just refused to the player. Had the player's gift gone through,
    // friend2 would own the item and this one would answer 409.
    EXPECT_EQ(postJson(svc.url(c.path), c.body, bearer(admin)).status, 200);
  }
  EXPECT_EQ(profile(player)["coins"], 2000);

  ASSERT_EQ(postJson(svc.url("/api/admin/maintenance"), {{"on", false}}, bearer(admin)).status, 200);
  EXPECT_EQ(get(svc.url("/api/news")).json()["maintenance"]["on"], false);
  // The purchase refused during maintenance now succeeds, so switching it off takes effect without
  // a restart.
  EXPECT_EQ(buy(player, "pick.axe").status, 200);
}

}  // namespace
}  // namespace tavu::svc::test
