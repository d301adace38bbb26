// Text that is not UTF-8 (in the query, the path or the body) is refused with 400 before the
// request reaches a handler or the database, on every route and on both databases.
#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

TEST(Utf8, TheRuleOfValidText) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xd7\x90\xd7\x91", true},           // Hebrew letters
      {"\xf0\x9f\x8e\xae", true},           // U+1F3AE, four bytes
      {"\xef\xbf\xbf", true},               // U+FFFF
      {"\xf4\x8f\xbf\xbf", true},           // U+10FFFF, the last code point
      {"\xff", false},                      // never in UTF-8
      {"\x80", false},                      // a lone continuation byte
      {"\xd7", false},                      // cut short
      {"a\xe2\x82", false},                 // cut short at the end
      {"\xc0\xaf", false},                  // overlong "/"
      {"\xe0\x80\xaf", false},              // overlong, three bytes
      {"\xf0\x80\x80\xaf", false},          // overlong, four bytes
      {"\xed\xa0\x80", false},              // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},      // five bytes
      {std::string("a\0b", 3), true},       // NUL is UTF-8 (other rules refuse it)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

class Utf8Routes : public ::testing::Test {
 protected:
  TestService svc{[](Config& c) { c.serverKey = "server-key-for-tests"; }};
  std::string admin = svc.adminToken();
  std::string player = svc.signIn("utf8_player");

  Headers authFor(char who) const {
    if (who == 'a') return bearer(admin);
    if (who == 'p') return bearer(player);
    if (who == 's') return bearer("server-key-for-tests");
    return {};
  }
};

TEST_F(Utf8Routes, AQueryThatIsNotUtf8IsRefusedOnEveryRoute) {
  struct Case {
    const char* method;
    const char* path;
    char who;  // a: admin, p: player, s: game server, 0: nobody
  };
  const Case cases[] = {
      {"GET", "/game/manifest.json", 0},
      {"GET", "/game/manifest.sig", 0},
      {"GET", "/game/blob/" "0000000000000000000000000000000000000000000000000000000000000000", 0},
      {"HEAD", "/game/blob/" "0000000000000000000000000000000000000000000000000000000000000000", 0},
      {"GET", "/download", 0},
      {"HEAD", "/download", 0},
      {"GET", "/auth/discord", 0},
      {"GET", "/auth/callback", 0},
      {"POST", "/auth/dev", 0},
      {"GET", "/api/news", 0},
      {"GET", "/api/shop", 0},
      {"GET", "/api/me", 'p'},
      {"GET", "/api/servers", 'p'},
      {"POST", "/api/logout", 'p'},
      {"POST", "/api/name", 'p'},
      {"POST", "/api/buy", 'p'},
      {"POST", "/api/gift", 'p'},
      {"GET", "/api/admin/stats", 'a'},
      {"GET", "/api/admin/user", 'a'},
      {"GET", "/api/admin/audit", 'a'},
      {"POST", "/api/admin/coins", 'a'},
      {"POST", "/api/admin/give", 'a'},
      {"POST", "/api/admin/full-locker", 'a'},
      {"POST", "/api/admin/ban", 'a'},
      {"POST", "/api/admin/shop", 'a'},
      {"GET", "/api/admin/shop-days", 'a'},
      {"POST", "/api/admin/news", 'a'},
      {"POST", "/api/admin/maintenance", 'a'},
      {"POST", "/api/admin/release", 'a'},
      {"GET", "/api/admin/releases", 'a'},
      {"GET", "/api/admin/release-manifest", 'a'},
      {"POST", "/api/admin/release-forget", 'a'},
      {"POST", "/api/admin/blobs-clean", 'a'},
      {"POST", "/api/game/heartbeat", 's'},
      {"POST", "/api/game/match", 's'},
      {"GET", "/no/such/route", 0},
  };
  for (const char* query : {"q=%ff", "port=47200&nonce=%c0%af", "%ed%a0%80=1", "state=a%f4%90%80%80"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + query);
      Reply r = request(c.method, svc.url(std::string(c.path) + "?" + query), "",
                        authFor(c.who));
      EXPECT_EQ(r.status, 400) << r.body;
    }
  }
  // The player still exists and the admin's look-up of a real name still works.
  EXPECT_EQ(get(svc.url("/api/admin/user?q=utf8_player"), bearer(admin)).status, 200);
  // Valid text in other scripts is no reason to refuse.
  EXPECT_EQ(get(svc.url("/api/news?q=%d7%90"), {}).status, 200);
  EXPECT_EQ(get(svc.url("/api/admin/user?q=%d7%90"), bearer(admin)).status, 404);
}

TEST_F(Utf8Routes, APathOrABodyThatIsNotUtf8IsRefused) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string type;
    char who;
  };
  const std::string json = "application/json";
  const std::string form = "application/x-www-form-urlencoded";
  const Case cases[] = {
      {"GET", "/game/blob/%ff", "", "", 0},
      {"GET", "/api/news%ff", "", "", 0},
      {"PUT", "/api/admin/blob/%c0%af", "x", "application/octet-stream", 'a'},
      {"POST", "/auth/dev", "state=x&name=%ff", form, 0},
      {"POST", "/auth/dev", "state=x&name=\xff", form, 0},
      {"POST", "/api/name", "{\"name\":\"a\xff\"}", json, 'p'},
      {"POST", "/api/gift", "{\"to\":\"boss\",\"item\":\"x\",\"msg\":\"\xed\xa0\x80\"}", json, 'p'},
      {"POST", "/api/admin/news", "{\"title\":\"\xc0\xaf\"}", json, 'a'},
      {"POST", "/api/admin/coins", "{\"user\":\"\xff\",\"delta\":1}", json, 'a'},
      {"POST", "/api/admin/release", "{\"version\":\"\xff\",\"files\":[]}", json, 'a'},
      {"POST", "/api/game/match", "{\"server\":\"\xff\",\"players\":[]}", json, 's'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    Headers h = authFor(c.who);
    if (!c.type.empty()) h.push_back("Content-Type: " + c.type);
    Reply r = request(c.method, svc.url(c.path), c.body, h);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(get(svc.url("/api/admin/user?q=utf8_player"), bearer(admin)).json()["user"]["name"],
            "utf8_player");
}

}  // namespace
}  // namespace tavu::svc::test
