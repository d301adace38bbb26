// The guards in front of every route, over real loopback sockets against an in-process launcher.
#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// One request and the reply it must get. The string fields use "" for the default or for leaving a
// check out, so a header that is present but empty cannot be written as a row.
struct GuardCase {
  const char* name;
  std::string method, target;
  std::string host;  // "" the launcher's own; "-" none at all; "PORT" is replaced by the launcher's port
  std::string origin;  // "" none; "PORT" is replaced
  std::string contentType;  // "" none
  int status;
  std::string body;  // "" when the body is not looked at
};

// Replaces every "PORT". The loop ends because the digits put in never form the word again.
std::string withPort(std::string s, uint16_t port) {
  for (size_t p; (p = s.find("PORT")) != std::string::npos;) s.replace(p, 4, std::to_string(port));
  return s;
}

// Sends each row as a real request to one launcher. Rows that break two rules at once pin the
// order of the guards: a wrong Host with a text/plain POST must give 403, not 415, and a
// text/plain POST to an unknown API path must give 415, not 404.
TEST(Guards, OrderAndReplies) {
  Host h;
  const uint16_t port = h.port();
  // A neighbouring port that is still valid: 65535 steps down to 65534, since 65536 is no port.
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  const GuardCase cases[] = {
      // Host: exactly 127.0.0.1:<port>, checked first.
      {"own host", "GET", "/api/state", "", "", "", 200, ""},
      {"no Host", "GET", "/api/state", "-", "", "", 403, "forbidden\n"},
      {"localhost", "GET", "/api/state", "localhost:PORT", "", "", 403, "forbidden\n"},
      {"other port", "GET", "/api/state", "127.0.0.1:" + other, "", "", 403, "forbidden\n"},
      {"no port", "GET", "/api/state", "127.0.0.1", "", "", 403, "forbidden\n"},
      {"rebound name", "GET", "/api/state", "evil.example:PORT", "", "", 403, "forbidden\n"},
      {"wrong Host beats a right Origin", "GET", "/", "localhost:PORT", "http://127.0.0.1:PORT", "", 403,
       "forbidden\n"},
      {"wrong Host beats the JSON rule", "POST", "/api/check", "localhost:PORT", "", "text/plain", 403, "forbidden\n"},
      {"finishing page under another name", "GET", "/auth/done", "localhost:PORT", "", "", 200, ""},
      {"its post under another name", "POST", "/api/auth-token", "localhost:PORT", "http://localhost:PORT",
       "application/json", 403, "forbidden\n"},
      // Origin: absent or empty passes; anything but the own origin is refused.
      {"own origin", "GET", "/api/state", "", "http://127.0.0.1:PORT", "", 200, ""},
      {"foreign site", "GET", "/api/state", "", "https://evil.example", "", 403, "forbidden\n"},
      {"localhost origin", "GET", "/api/state", "", "http://localhost:PORT", "", 403, "forbidden\n"},
      {"origin with other port", "GET", "/api/state", "", "http://127.0.0.1:" + other, "", 403, "forbidden\n"},
      {"null origin", "GET", "/api/state", "", "null", "", 403, "forbidden\n"},
      {"origin with a slash", "GET", "/api/state", "", "http://127.0.0.1:PORT/", "", 403, "forbidden\n"},
      {"foreign origin beats the JSON rule", "POST", "/api/check", "", "https://evil.example", "text/plain", 403,
       "forbidden\n"},
      {"foreign origin on the ping", "POST", "/__alive", "", "https://evil.example", "", 403, "forbidden\n"},
      // The JSON rule: POST under /api/ needs exactly "application/json".
      {"parameters", "POST", "/api/check", "", "http://127.0.0.1:PORT", "application/json; charset=utf-8", 415,
       "json only\n"},
      {"letter case", "POST", "/api/check", "", "", "Application/JSON", 415, "json only\n"},
      {"missing", "POST", "/api/settings", "", "", "", 415, "json only\n"},
      {"before routing", "POST", "/api/no-such-route", "", "", "text/plain", 415, "json only\n"},
      {"exact type reaches the handler", "POST", "/api/settings", "", "http://127.0.0.1:PORT", "application/json",
       403, "Server address is managed by TAVU and cannot be changed\n"},
      {"unlisted API path goes to the files", "POST", "/api/no-such-route", "", "", "application/json", 404,
       "404 page not found\n"},
      // POST-only routes.
      {"GET on a POST route", "GET", "/api/check", "", "", "", 405, "POST only\n"},
      {"GET on settings", "GET", "/api/settings", "", "", "", 405, "POST only\n"},
      {"PUT with JSON", "PUT", "/api/login", "", "", "application/json", 405, "POST only\n"},
      {"lower-case post", "post", "/api/auth-poll", "", "", "", 405, "POST only\n"},
      // Outside /api/ the JSON rule does not apply.
      {"ping without a type", "POST", "/__alive", "", "", "", 204, ""},
      {"ping by GET", "GET", "/__alive", "", "http://127.0.0.1:PORT", "text/plain", 204, ""},
      {"unknown API path by GET", "GET", "/api/nope", "", "", "", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Call call{c.method, c.target};
    if (c.host == "-") call.noHost = true;
    else call.host = withPort(c.host, port);
    if (!c.origin.empty()) call.headers.push_back({"Origin", withPort(c.origin, port)});
    if (!c.contentType.empty()) call.headers.push_back({"Content-Type", c.contentType});
    // The lower-case "post" gets a body as well. The guard compares the method exactly, so that
    // row passes the JSON rule without a content type and is refused later, with 405 instead of
    // 415.
    if (c.method == "POST" || c.method == "PUT" || c.method == "post") call.body = "{}";
    Reply r = request(port, call);
    // Stops the whole test when no reply came, as the status and headers checked below would then
    // mean nothing.
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    // Rows that name a body are all plain-text errors, so they also share the checks on content
    // type and nosniff.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.name;
    }
    // Holds for successes and refusals alike: an Access-Control header could let a page of another
    // origin read the reply. rfind with position 0 gives 0 only when the name starts with the
    // prefix.
    for (const auto& hd : r.headers)
      EXPECT_NE(hd.name.rfind("Access-Control-", 0), 0u) << c.name << ": " << hd.name;
  }
}

// Kept apart from the table, where "" means that no Origin is sent. Here the header is sent with
// an empty value, which the guard treats like a missing one.
TEST(Guards, EmptyOriginPasses) {
  Host h;
  Call c{"GET", "/api/state"};
  c.headers = {{"Origin", ""}};
  EXPECT_EQ(request(h.port(), c).status, 200);
}

// Covers the check that runs before all the others. It counts headers and ignores their values, so
// even two identical ones give 400, and it ignores letter case, so "origin" counts together with
// "Origin". The finishing page is excused from the Host comparison but not from this count.
TEST(Guards, TwoHostOrTwoOriginHeadersAreRefused) {
  Host h;
  const std::string own = h.origin();
  const std::string ownHost = "127.0.0.1:" + std::to_string(h.port());
  // `extra` is added to the Host that the client sends by itself, so a single Host entry already
  // makes two.
  struct Case {
    const char* name;
    std::vector<net::Header> extra;
    std::string target;
  };
  // Whichever value comes first, a second one is refused: a check must never see one value while
  // something behind it reads the other.
  const Case cases[] = {
      {"own origin first", {{"Origin", own}, {"Origin", "https://evil.example"}}, "/api/state"},
      {"foreign origin first", {{"Origin", "https://evil.example"}, {"Origin", own}}, "/api/state"},
      {"the same origin twice", {{"Origin", own}, {"Origin", own}}, "/api/state"},
      {"an empty second origin", {{"Origin", own}, {"Origin", ""}}, "/api/state"},
      {"origin in another letter case", {{"Origin", own}, {"origin", "https://evil.example"}}, "/"},
      {"a second host", {{"Host", "evil.example"}}, "/api/state"},
      {"the same host twice", {{"Host", ownHost}}, "/api/state"},
      {"a second host on the finishing page", {{"host", "evil.example"}}, "/auth/done"},
  };
  for (const auto& c : cases) {
    Call call{"GET", c.target};
    call.headers = c.extra;
    Reply r = request(h.port(), call);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, "bad request\n") << c.name;
  }
  // One of each still passes.
  Call one{"GET", "/api/state"};
  // The counterpart to the rows above: the same Origin sent once gives 200, so the 400 comes from
  // the repetition and not from the value.
  one.headers = {{"Origin", own}};
  EXPECT_EQ(request(h.port(), one).status, 200);
}

// A ping may count only after the guards let it through. The test needs a launcher of its own,
// because it relies on no ping having been recorded before.
TEST(Guards, RefusedPingIsNotRecorded) {
  Host h;
  Call foreign{"GET", "/__alive"};
  foreign.headers = {{"Origin", "https://evil.example"}};
  EXPECT_EQ(request(h.port(), foreign).status, 403);
  // The foreign Origin is removed here so that the wrong Host is the only reason left for the 403.
  foreign.host = "localhost:" + std::to_string(h.port());
  foreign.headers.clear();
  EXPECT_EQ(request(h.port(), foreign).status, 403);
  // Looked at after both refusals, so it shows that neither of them reached the code that records
  // pings.
  EXPECT_FALSE(h.launcher().liveness.lastPing().has_value());

  // Any method, any type, any body counts once the guards pass.
  Call put{"PUT", "/__alive"};
  // text/plain passes here because the JSON rule covers only POST requests under /api/, and this
  // is a PUT to a path outside it.
  put.headers = {{"Content-Type", "text/plain"}};
  put.body = "whatever";
  // Taken before the request goes out, so the recorded time must be equal or later; that ties the
  // record to this ping.
  auto before = Clock::now();
  Reply r = request(h.port(), put);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  auto last = h.launcher().liveness.lastPing();
  ASSERT_TRUE(last.has_value());
  EXPECT_GE(*last, before);
}

}  // namespace
}  // namespace tavu
