// Per-client limits on the sign-in routes and on writes, and the client address behind a
// trusted reverse proxy.
#include <gtest/gtest.h>

#include "accounts.h"
#include "messages.h"
#include "rate_limit.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

TEST(ClientAddress, ForwardedForCountsOnlyFromTrustedProxies) {
  struct Case {
    const char* what;
    std::string peer;
    std::vector<std::string> forwarded;  // X-Forwarded-For fields, in order
    std::vector<std::string> trusted;
    std::string client;
  };
  const Case cases[] = {
      {"no proxy", "203.0.113.5", {}, {}, "203.0.113.5"},
      {"header from an untrusted peer is ignored", "203.0.113.5", {"198.51.100.1"}, {},
       "203.0.113.5"},
      {"trusted proxy", "127.0.0.1", {"198.51.100.1"}, {"127.0.0.1"}, "198.51.100.1"},
      {"a spoofed entry left of the proxy's", "127.0.0.1", {"10.9.9.9, 198.51.100.1"},
       {"127.0.0.1"}, "198.51.100.1"},
      {"two fields", "127.0.0.1", {"10.9.9.9", "198.51.100.1"}, {"127.0.0.1"}, "198.51.100.1"},
      {"a chain of trusted proxies", "127.0.0.1", {"198.51.100.1, 10.0.0.2"},
       {"127.0.0.1", "10.0.0.2"}, "198.51.100.1"},
      {"trusted proxy without the header", "127.0.0.1", {}, {"127.0.0.1"}, "127.0.0.1"},
      {"garbage where the proxy writes", "127.0.0.1", {"198.51.100.1, junk"}, {"127.0.0.1"},
       "127.0.0.1"},
      {"IPv4-mapped peer", "::ffff:127.0.0.1", {"2001:db8::1"}, {"127.0.0.1"}, "2001:db8::1"},
      {"IPv6 written two ways", "::1", {"2001:DB8:0::7"}, {"0:0:0:0:0:0:0:1"}, "2001:db8::7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest req;
    req.peer = c.peer;
    for (const auto& f : c.forwarded) req.headers.emplace_back("x-forwarded-for", f);
    EXPECT_EQ(clientAddress(req, c.trusted), c.client);
  }
}

int signinStates(TestService& svc) {
  return svc.service().db().locked([](Db& db) {
    Stmt s(db, "SELECT COUNT(*) FROM signin_states");
    s.step();
    return static_cast<int>(s.integer(0));
  });
}

TEST(Limits, SignInRoutesPerClientBehindTheProxy) {
  TestService svc([](Config& c) {
    c.signinPerMinute = 5;
    c.trustedProxies = {"127.0.0.1"};
  });
  auto start = [&](const std::string& client) {
    return get(svc.url("/auth/discord?port=47200"), {"X-Forwarded-For: " + client});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(start("203.0.113.7").status, 200);
  Reply refused = start("203.0.113.7");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers["retry-after"], "12");  // one more every 60/5 seconds
  // The player's browser opened it: a page, not JSON.
  EXPECT_EQ(refused.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(refused.body.find(htmlEscape(msg::kTooMany)), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find("http-equiv"), std::string::npos) << refused.body;
  // A refused request wrote nothing.
  EXPECT_EQ(signinStates(svc), 5);
  // Another client has its own allowance; a spoofed entry does not buy a new one.
  EXPECT_EQ(start("203.0.113.8").status, 200);
  EXPECT_EQ(start("10.1.1.1, 203.0.113.7").status, 429);
  // The form post of the development sign-in counts as well.
  EXPECT_EQ(request("POST", svc.url("/auth/dev"), "state=x&name=y",
                    {"Content-Type: application/x-www-form-urlencoded",
                     "X-Forwarded-For: 203.0.113.7"})
                .status,
            429);
  svc.advance(12);
  EXPECT_EQ(start("203.0.113.7").status, 200);
  EXPECT_EQ(start("203.0.113.7").status, 429);
}

TEST(Limits, ForwardedForFromAnUntrustedPeerDoesNotSplitTheAllowance) {
  TestService svc([](Config& c) { c.signinPerMinute = 3; });
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(get(svc.url("/auth/discord?port=47200"), {"X-Forwarded-For: 10.0.0." +
                                                        std::to_string(i)})
                  .status,
              200);
  EXPECT_EQ(get(svc.url("/auth/discord?port=47200"), {"X-Forwarded-For: 10.0.0.99"}).status,
            429);
}

TEST(Limits, PlayerWritesAreCountedAdminsAreNot) {
  std::string admin;
  std::string player;
  TestService svc([](Config& c) { c.writesPerMinute = 3; });
  admin = svc.adminToken();
  player = svc.signIn("writer");
  for (const char* name : {"writer_a", "writer_b", "writer_c"})
    EXPECT_EQ(postJson(svc.url("/api/name"), {{"name", name}}, bearer(player)).status, 200);
  Reply refused = postJson(svc.url("/api/name"), {{"name", "writer_d"}}, bearer(player));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), msg::kTooMany);
  EXPECT_EQ(refused.headers["retry-after"], "20");
  // Unauthenticated writes count too, and reads never do.
  EXPECT_EQ(postJson(svc.url("/api/buy"), {{"item", "pick.axe"}}).status, 429);
  EXPECT_EQ(get(svc.url("/api/me"), bearer(player)).json()["profile"]["name"], "writer_c");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(postJson(svc.url("/api/admin/news"), {{"title", "t" + std::to_string(i)}},
                       bearer(admin))
                  .status,
              200);
}


TEST(Limits, ABurstOfNewAddressesDoesNotGiveALimitedClientItsAllowanceBack) {
  RateLimiter limiter(5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(limiter.take("198.51.100.9", 1000), 0);
  ASSERT_GT(limiter.take("198.51.100.9", 1000), 0);
  // 100,000 requests from addresses never seen before, as forged ones would be.
  for (int i = 0; i < 100000; ++i)
    limiter.take("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                     std::to_string(i & 255),
                 1001);
  EXPECT_GT(limiter.take("198.51.100.9", 1001), 0);
}

TEST(Limits, IPv6ClientsAreCountedByTheirSlash64) {
  TestService svc([](Config& c) {
    c.signinPerMinute = 3;
    c.trustedProxies = {"127.0.0.1"};
  });
  auto start = [&](const std::string& client) {
    return get(svc.url("/auth/discord?port=47200"), {"X-Forwarded-For: " + client}).status;
  };
  EXPECT_EQ(start("2001:db8:1:2::1"), 200);
  EXPECT_EQ(start("2001:db8:1:2::2"), 200);
  EXPECT_EQ(start("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), 200);
  EXPECT_EQ(start("2001:db8:1:2:ffff::9"), 429);  // another address of the same /64
  EXPECT_EQ(start("2001:db8:1:3::1"), 200);       // the next /64 is another client
  // IPv4 clients (also written IPv4-mapped) are counted by their address.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(start("198.51.100.7"), 200);
  EXPECT_EQ(start("::ffff:198.51.100.7"), 429);
  EXPECT_EQ(start("198.51.100.8"), 200);
}


TEST(Limits, AFullTableForgetsOneCounterNeverAll) {
  RateLimiter limiter(2, 100);
  // 99 clients that spent their allowance, in a table of 100.
  for (int i = 0; i < 99; ++i) {
    std::string key = "198.51.100." + std::to_string(i);
    limiter.take(key, 1000);
    limiter.take(key, 1000);
  }
  ASSERT_EQ(limiter.size(), 99u);
  // A burst of new keys takes the place of one another, never of a spent counter.
  for (int i = 0; i < 1000; ++i) limiter.take("new-" + std::to_string(i), 1000);
  EXPECT_EQ(limiter.size(), 100u);
  for (int i = 0; i < 99; ++i)
    EXPECT_GT(limiter.take("198.51.100." + std::to_string(i), 1000), 0) << i;
}

TEST(Limits, TheKeyOfAClientAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.5", "203.0.113.5"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"fe80::1", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(limitKey(address), key) << address;
}

TEST(Limits, TheInstanceBudgetOfSignInStartsHoldsAcrossAddresses) {
  TestService svc([](Config& c) {
    c.signinStartsPerSecond = 3;
    c.trustedProxies = {"127.0.0.1"};
  });
  auto start = [&](int i) {
    return get(svc.url("/auth/discord?port=47200"),
               {"X-Forwarded-For: 203.0.113." + std::to_string(i)});
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(start(i).status, 200);
  Reply busy = start(10);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers["retry-after"], "1");
  EXPECT_EQ(busy.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(busy.body.find(htmlEscape(msg::kBusyRetrying)), std::string::npos);
  // The player's browser tries again by itself a second later; a refusal for one address's own
  // burst does not (its wait may be long).
  EXPECT_NE(busy.body.find("<meta http-equiv=\"refresh\" content=\"1\">"), std::string::npos)
      << busy.body;
  EXPECT_EQ(signinStates(svc), 3);  // a refused start wrote nothing
  // Reads are not counted, nor the steps that finish a started sign-in.
  EXPECT_EQ(get(svc.url("/api/news")).status, 200);
  EXPECT_EQ(request("POST", svc.url("/auth/dev"), "state=x&name=y",
                    {"Content-Type: application/x-www-form-urlencoded"})
                .status,
            400);
  svc.advance(1);
  EXPECT_EQ(start(11).status, 200);
}

}  // namespace
}  // namespace tavu::svc::test
