// Cross-origin rules: only the launcher page's loopback origins may call the service.
#include <gtest/gtest.h>

#include "messages.h"
#include "service.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

// Sends what a browser sends ahead of a cross-origin POST that carries an authorization header:
// the page's origin, the method and the headers it wants to use.
Reply preflight(TestService& svc, const std::string& origin, const std::string& path) {
  return request("OPTIONS", svc.url(path), "",
                 {"Origin: " + origin, "Access-Control-Request-Method: POST",
                  "Access-Control-Request-Headers: authorization, content-type"});
}

TEST(Cors, PreflightFromTheLauncherIsAnswered) {
  TestService svc;
  // Both ends of the accepted port range; the refusal test below tries 47199 and 47220, just
  // outside it.
  for (const char* origin : {"http://127.0.0.1:47200", "http://127.0.0.1:47219"}) {
    SCOPED_TRACE(origin);
    Reply r = preflight(svc, origin, "/api/buy");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.headers["access-control-allow-origin"], origin);
    EXPECT_EQ(r.headers["access-control-allow-headers"], "authorization, content-type");
    EXPECT_NE(r.headers["access-control-allow-methods"].find("POST"), std::string::npos);
    // The allowed origin changes with the request, so a cache must not reuse a reply made for
    // another origin.
    EXPECT_EQ(r.headers["vary"], "Origin");
    EXPECT_EQ(r.headers.count("content-length"), 0u);  // a 204 carries no length
  }
}

TEST(Cors, OtherOriginsAreRefused) {
  TestService svc;
  // Mostly near misses: a port just outside the range, another host name or scheme, a longer host
  // that starts the same, a trailing slash. They fail only if the origin is matched whole, not by
  // its beginning.
  const char* origins[] = {
      "http://127.0.0.1:47220", "http://127.0.0.1:47199", "http://localhost:47200",
      "https://127.0.0.1:47200", "http://127.0.0.1:8787", "http://127.0.0.1:47200.evil.example",
      "http://127.0.0.1:47200/", "null", "https://evil.example", "*",
  };
  for (const char* origin : origins) {
    SCOPED_TRACE(origin);
    Reply r = preflight(svc, origin, "/api/buy");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.error(), msg::kOriginRefused);
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
    // A plain GET is still answered, but without the allow header a browser keeps the reply from
    // the page's script.
    Reply simple = get(svc.url("/api/news"), {std::string("Origin: ") + origin});
    EXPECT_EQ(simple.status, 200);
    EXPECT_EQ(simple.headers.count("access-control-allow-origin"), 0u);
  }
  // A preflight needs the method it asks for.
  EXPECT_EQ(request("OPTIONS", svc.url("/api/buy"), "", {"Origin: http://127.0.0.1:47200"}).status,
            403);
}

TEST(Cors, RepliesAndRefusalsCarryTheAllowedOrigin) {
  TestService svc;
  const std::string origin = "http://127.0.0.1:47203";
  Reply news = get(svc.url("/api/news"), {"Origin: " + origin});
  EXPECT_EQ(news.headers["access-control-allow-origin"], origin);
  // The page must be able to read the error text of a refusal, too.
  Reply denied = get(svc.url("/api/me"), {"Origin: " + origin});
  // No token is sent, so this exercises the refusal path, which needs the header as much as a
  // success does.
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.headers["access-control-allow-origin"], origin);
  EXPECT_EQ(denied.error(), msg::kSignInAgain);
}

TEST(Cors, OriginRule) {
  EXPECT_TRUE(isLauncherOrigin("http://127.0.0.1:47210"));
  // The length is right but the port holds a letter, so checking only prefix and length would not
  // be enough.
  EXPECT_FALSE(isLauncherOrigin("http://127.0.0.1:4721a"));
  EXPECT_FALSE(isLauncherOrigin(""));
}

}  // namespace
}  // namespace tavu::svc::test
