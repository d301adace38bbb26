// Who may call what (401/403), and the player's own API: profile, name, logout, news.
#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

// One route to call; the path may carry a query string.
struct Endpoint {
  const char* method;
  const char* path;
};

// Routes that need a signed-in player. A route added here is checked against each bad credential
// below.
const Endpoint kPlayerRoutes[] = {
    {"GET", "/api/me"},    {"GET", "/api/servers"}, {"POST", "/api/logout"},
    {"POST", "/api/name"}, {"POST", "/api/buy"},    {"POST", "/api/gift"},
};

// Routes that need an admin. They are tried both with bad credentials, for 401, and with a plain
// player's token, for 403.
const Endpoint kAdminRoutes[] = {
    {"GET", "/api/admin/stats"},         {"GET", "/api/admin/user?q=x"},
    {"POST", "/api/admin/coins"},        {"POST", "/api/admin/give"},
    {"POST", "/api/admin/full-locker"},  {"POST", "/api/admin/ban"},
    {"POST", "/api/admin/shop"},         {"POST", "/api/admin/news"},
    {"POST", "/api/admin/maintenance"},  {"POST", "/api/admin/release"},
    {"PUT", "/api/admin/launcher"},
};

// Sends "{}" with everything but GET, so that the body is a valid JSON object and the status under
// test comes from the access check and not from a malformed body.
Reply call(TestService& svc, const Endpoint& e, const Headers& h) {
  Headers headers = h;
  headers.push_back("Content-Type: application/json");
  return request(e.method, svc.url(e.path), std::string(e.method) == "GET" ? "" : "{}", headers);
}

TEST(Access, MissingUnknownOrExpiredTokenGets401) {
  TestService svc([](Config& c) { c.tokenDays = 1; });
  // With tokenDays at 1 the token expires 86400 seconds after it is issued. Expiry is strict, so
  // advancing the clock by exactly that much is enough to end it.
  std::string expired = svc.signIn("olduser");
  svc.advance(86400);  // the token's last valid second has passed
  // Issued after the clock moved, so it is still valid. It serves as the real token sent under the
  // wrong scheme and as the counter-check at the end.
  std::string fresh = svc.signIn("newuser");
  struct Credential {
    const char* what;
    Headers headers;
  };
  const Credential credentials[] = {
      {"no header", {}},
      {"empty bearer", {"Authorization: Bearer "}},
      {"not bearer", {"Authorization: Basic " + fresh}},
      {"unknown token", bearer(std::string(64, 'a'))},
      {"expired token", bearer(expired)},
  };
  for (const auto& cred : credentials) {
    for (const auto& e : kPlayerRoutes) {
      SCOPED_TRACE(std::string(cred.what) + " " + e.path);
      Reply r = call(svc, e, cred.headers);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.error(), msg::kSignInAgain);
    }
    for (const auto& e : kAdminRoutes) {
      SCOPED_TRACE(std::string(cred.what) + " " + e.path);
      EXPECT_EQ(call(svc, e, cred.headers).status, 401);
    }
  }
  // The same clock and service accept a good token, so the 401s above come from the credentials
  // and not from a broken route.
  EXPECT_EQ(get(svc.url("/api/me"), bearer(fresh)).status, 200);
}

// The token is valid here, so the answer has to be 403 and not 401: the caller is known but may
// not use the route. The "{}" bodies lack the fields a handler would want, which shows that the
// refusal comes before those are looked at.
TEST(Access, PlayerOnAnAdminRouteGets403) {
  TestService svc;
  std::string player = svc.signIn("player1");
  for (const auto& e : kAdminRoutes) {
    SCOPED_TRACE(e.path);
    Reply r = call(svc, e, bearer(player));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.error(), msg::kNotAdmin);
  }
  // The admin list is read without regard to letter case of the user name.
  EXPECT_EQ(get(svc.url("/api/admin/stats"), bearer(svc.signIn("BOSS"))).status, 200);
}

TEST(Access, PublicRoutesNeedNoToken) {
  TestService svc;
  EXPECT_EQ(get(svc.url("/api/news")).status, 200);
  EXPECT_EQ(get(svc.url("/api/shop")).status, 200);
}

TEST(Access, UnknownPathsAndMethods) {
  TestService svc;
  Reply missing = get(svc.url("/api/nothing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), msg::kNotFound);
  // No token is sent, yet the answer is 405 and not 401: the method is checked before the sign-in.
  Reply wrong = request("DELETE", svc.url("/api/me"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.error(), msg::kMethod);
  EXPECT_EQ(wrong.headers["allow"], "GET");
}

TEST(Access, OversizedOrMalformedBodies) {
  TestService svc;
  std::string token = svc.signIn("player1");
  Headers h = bearer(token);
  h.push_back("Content-Type: application/json");
  // Blank text of this size is not valid JSON either, so 413 instead of 400 shows that the size is
  // judged before the body is parsed.
  Reply big = request("POST", svc.url("/api/name"), std::string(20000, ' '), h);
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.error(), msg::kTooLarge);
  // "[1]" and "\"name\"" are valid JSON but not objects, and get the same refusal as an empty,
  // broken or cut-off text.
  for (const char* body : {"", "not json", "[1]", "\"name\"", "{\"name\":"}) {
    SCOPED_TRACE(body);
    Reply r = request("POST", svc.url("/api/buy"), body, h);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), msg::kBadRequest);
  }
}

// startCoins is set to an unusual value, so that the coins in the profile can only have come from
// the configuration.
TEST(Profile, NewAccountOwnsTheFreeItemsAndStartingCoins) {
  TestService svc([](Config& c) { c.startCoins = 1234; });
  Reply me = get(svc.url("/api/me"), bearer(svc.signIn("fresh_one")));
  ASSERT_EQ(me.status, 200);
  auto p = me.json()["profile"];
  EXPECT_EQ(p["coins"], 1234);
  EXPECT_EQ(p["wins"], 0);
  EXPECT_EQ(p["kills"], 0);
  EXPECT_EQ(p["admin"], false);
  // The inbox of an account without gifts is an empty array, not null.
  EXPECT_EQ(p["inbox"], nlohmann::json::array());
  // The comparison includes the order. Nothing was bought, so these are the items of price 0,
  // which ownedItems lists in catalogue order without needing rows for them.
  EXPECT_EQ(p["owned"], nlohmann::json({"skin.oxu", "skin.kid", "skin.jogger", "skin.mom",
                                        "pick.default", "glider.default"}));
}

// Signing in twice under one name gives two tokens for the same account. Logging out with the
// first must leave the second working.
TEST(Profile, LogoutRevokesOnlyThatToken) {
  TestService svc;
  std::string a = svc.signIn("twice");
  std::string b = svc.signIn("twice");
  EXPECT_EQ(postJson(svc.url("/api/logout"), nlohmann::json::object(), bearer(a)).status, 200);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(a)).status, 401);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(b)).status, 200);
}

TEST(Profile, NameChangeCases) {
  TestService svc;
  // Holds the name that the "taken_name" case asks for in another letter case.
  svc.signIn("Taken_Name");
  std::string token = svc.signIn("changer");
  struct Case {
    nlohmann::json name;
    int status;
    std::string error;
    const char* result;  // the name afterwards
  };
  // The cases run in order on one account, so each starts from the name the one before left. The
  // lengths sit on the limits: 2 and 17 characters fail, 3 and 16 pass. The Hebrew name is within
  // them by letters (5) and by bytes (10), so it is its characters that are refused.
  const Case cases[] = {
      {"ab", 400, msg::kBadName, "changer"},
      {"seventeen_chars_x", 400, msg::kBadName, "changer"},
      {"with-hyphen", 400, msg::kBadName, "changer"},
      {"with space", 400, msg::kBadName, "changer"},
      {"עברית", 400, msg::kBadName, "changer"},
      {42, 400, msg::kBadName, "changer"},
      {"taken_name", 409, msg::kNameTaken, "changer"},
      {"  New_Name1  ", 200, "", "New_Name1"},
      {"new_name1", 200, "", "new_name1"},  // the own name in another case is not "taken"
      {"abc", 200, "", "abc"},
      {"sixteen_chars_xy", 200, "", "sixteen_chars_xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    Reply r = postJson(svc.url("/api/name"), {{"name", c.name}}, bearer(token));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
    if (c.status == 200) {
      EXPECT_EQ(r.json()["profile"]["name"], c.result);
    }
    // Read back through a separate request after refusals too, to show that a refused change left
    // the stored name alone.
    EXPECT_EQ(get(svc.url("/api/me"), bearer(token)).json()["profile"]["name"], c.result);
  }
}

TEST(News, NewestFirstWithMaintenance) {
  TestService svc;
  std::string admin = svc.adminToken();
  Reply empty = get(svc.url("/api/news"));
  EXPECT_EQ(empty.json()["news"], nlohmann::json::array());
  // The maintenance object is present with both members even when maintenance is off.
  EXPECT_EQ(empty.json()["maintenance"], nlohmann::json({{"on", false}, {"msg", ""}}));
  postJson(svc.url("/api/admin/news"), {{"title", "first"}, {"body", "one"}}, bearer(admin));
  // Gives the two posts different creation times. The order itself comes from the ids, not from
  // the clock.
  svc.advance(60);
  postJson(svc.url("/api/admin/news"), {{"title", "second"}, {"body", "two"}}, bearer(admin));
  auto news = get(svc.url("/api/news")).json()["news"];
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["title"], "second");
  EXPECT_EQ(news[0]["body"], "two");
  // The second post was made 60 seconds after the test clock's start, hence one minute past the
  // hour.
  EXPECT_EQ(news[0]["created"], "2025-05-07T12:01:00Z");
  EXPECT_EQ(news[1]["title"], "first");
  EXPECT_TRUE(news[0]["id"].is_number_integer());
}

}  // namespace
}  // namespace tavu::svc::test
