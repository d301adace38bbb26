// The sign-in handoff: /api/login, /api/auth-token and /api/auth-poll through the launcher's whole request
// path (guards and routes), with a fake default-browser opener first on PATH.
#include "signin/signin.h"

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// A launcher whose default-browser opener is a fake `xdg-open` that records what it was asked to open.
class SignInTest : public ::testing::Test {
 protected:
  // The service address ends in a slash on purpose: the expected sign-in address has a single
  // slash before "auth", so apiLogin's trimming is covered too.
  explicit SignInTest(Timings t = {}) : host_(t, "http://127.0.0.1:8787/"), path_("PATH", fakePath()) {}

  // The fake's directory comes first, so it is found before any real xdg-open, while the system
  // directories behind it keep ordinary tools within reach.
  std::string fakePath() {
    writeRecorder(bin_ / "xdg-open", bin_ / "opened");
    return bin_.path().string() + ":/usr/bin:/bin";
  }

  // Sends the launcher's own Host and Origin, so the request passes the guards and a test sees the
  // route's reply. The request goes straight into handle(), without a socket.
  net::Response call(const std::string& method, const std::string& path, const std::string& body = "") {
    net::Request r = makeRequest(method, path,
                                 {{"Host", "127.0.0.1:" + std::to_string(host_.port())},
                                  {"Origin", host_.origin()},
                                  {"Content-Type", "application/json"}},
                                 body);
    return host_.launcher().handle(r);
  }
  net::Response login() { return call("POST", "/api/login", "{}"); }
  // The answer as the finishing page posts it: a JSON object gets the pending sign-in's nonce unless it
  // names one of its own.
  net::Response token(const std::string& body) {
    // With a sign-in pending, {"token":"abc"} becomes {"token":"abc","nonce":"<32 digits>"}: the
    // closing brace is cut off and put back after the nonce. Bodies that do not look like a
    // complete object, such as null, [] or a cut-off {"token":"ab, are posted unchanged, as is one
    // that has its own nonce. With nothing pending the added nonce is empty.
    std::string b = body;
    if (b.starts_with("{\"") && b.ends_with("}") && b.find("\"nonce\"") == std::string::npos)
      b = b.substr(0, b.size() - 1) + ",\"nonce\":\"" + host_.launcher().signin.nonce() + "\"}";
    return call("POST", "/api/auth-token", b);
  }
  std::string poll() { return std::string(call("POST", "/api/auth-poll", "{}").content()); }

  // The order matters: members are built from top to bottom, and path_ calls fakePath(), which
  // writes into bin_. They are destroyed in reverse, so the directory outlives both the launcher
  // and the changed PATH.
  TempDir bin_;
  Host host_;
  ScopedEnv path_;
};

// One request and the exact reply it must get. Only a Token step reads the body; Login and Poll
// send a fixed "{}".
struct Step {
  enum Kind { Login, Token, Poll } kind;
  std::string body;      // the posted answer
  int status;            // expected status (Poll: 200)
  std::string reply;     // expected body
};

// Steps run in order against the same launcher, so each one meets the state left by those before
// it.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// n counts the value alone. Even at 513 bytes the whole body stays far below the 4096-byte body
// limit, so a refusal comes from the token limit and not from a cut-off body.
std::string jsonToken(size_t n) { return "{\"token\":\"" + std::string(n, 't') + "\"}"; }
std::string jsonError(size_t n) { return "{\"error\":\"" + std::string(n, 'e') + "\"}"; }

// A poll with nothing to collect is still a 200 with both fields empty, so the page can poll
// repeatedly without handling an error.
const std::string kEmptyPoll = "{\"error\":\"\",\"token\":\"\"}\n";

TEST_F(SignInTest, Handoff) {
  using S = Step;
  // Many scenarios follow a refusal with a good answer, which shows that the refusal left the
  // sign-in pending. The pairs around a limit fix its exact edge: 512 bytes pass and 513 fail, and
  // in Hebrew letters of 2 bytes each, 256 letters pass while 257, or 514 bytes, fail. The answers
  // 400 and 409 also show the order of the checks: an undecodable body is "bad" even with no
  // login, while a well-formed one without the nonce is "no login pending".
  const Scenario scenarios[] = {
      {"no login before the answer", {{S::Token, R"({"token":"abc"})", 409, "no login pending\n"},
                                       {S::Poll, "", 200, kEmptyPoll}}},
      {"accepted once, then no longer pending",
       {{S::Login, "", 204, ""},
        {S::Token, R"({"token":"abc"})", 204, ""},
        {S::Token, R"({"token":"def"})", 409, "no login pending\n"},
        {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"abc\"}\n"},
        {S::Poll, "", 200, kEmptyPoll}}},
      {"512-byte token accepted",
       {{S::Login, "", 204, ""},
        {S::Token, jsonToken(512), 204, ""},
        {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"" + std::string(512, 't') + "\"}\n"}}},
      {"513-byte token refused, pending kept",
       {{S::Login, "", 204, ""},
        {S::Token, jsonToken(513), 400, "bad\n"},
        {S::Poll, "", 200, kEmptyPoll},
        {S::Token, R"({"token":"good"})", 204, ""},
        {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"good\"}\n"}}},
      {"64-byte error accepted, 65 refused",
       {{S::Login, "", 204, ""},
        {S::Token, jsonError(65), 400, "bad\n"},
        {S::Token, jsonError(64), 204, ""},
        {S::Poll, "", 200, "{\"error\":\"" + std::string(64, 'e') + "\",\"token\":\"\"}\n"}}},
      {"sizes count UTF-8 bytes",
       {{S::Login, "", 204, ""},
        // 256 Hebrew letters: 512 bytes.
        {S::Token, "{\"token\":\"" + [] { std::string s; for (int i = 0; i < 257; i++) s += "א"; return s; }() + "\"}",
         400, "bad\n"},
        {S::Token, "{\"token\":\"" + [] { std::string s; for (int i = 0; i < 256; i++) s += "א"; return s; }() + "\"}",
         204, ""}}},
      {"banned delivered once",
       {{S::Login, "", 204, ""},
        {S::Token, R"({"error":"banned"})", 204, ""},
        {S::Poll, "", 200, "{\"error\":\"banned\",\"token\":\"\"}\n"},
        {S::Poll, "", 200, kEmptyPoll}}},
      {"poll before any answer", {{S::Login, "", 204, ""}, {S::Poll, "", 200, kEmptyPoll},
                                   {S::Token, R"({"token":"late"})", 204, ""}}},
      {"a new login discards an uncollected answer",
       {{S::Login, "", 204, ""},
        {S::Token, R"({"token":"old"})", 204, ""},
        {S::Login, "", 204, ""},
        {S::Poll, "", 200, kEmptyPoll},
        {S::Token, R"({"token":"new"})", 204, ""},
        {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"new\"}\n"}}},
      {"capital TOKEN", {{S::Login, "", 204, ""},
                         {S::Token, R"({"TOKEN":"Caps","Error":""})", 204, ""},
                         {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"Caps\"}\n"}}},
      {"unknown keys ignored", {{S::Login, "", 204, ""},
                                {S::Token, R"({"state":"x","token":"t","n":[1]})", 204, ""},
                                {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"t\"}\n"}}},
      {"a JSON string is bad, state untouched",
       {{S::Login, "", 204, ""},
        {S::Token, R"("abc")", 400, "bad\n"},
        {S::Token, R"({"token":"after"})", 204, ""}}},
      {"truncated JSON is bad", {{S::Login, "", 204, ""},
                                 {S::Token, R"({"token":"ab)", 400, "bad\n"},
                                 {S::Token, "", 400, "bad\n"},
                                 {S::Token, R"({"token":7})", 400, "bad\n"},
                                 {S::Token, R"([])", 400, "bad\n"},
                                 {S::Poll, "", 200, kEmptyPoll},
                                 {S::Token, R"({"token":"ok"})", 204, ""}}},
      {"bad body without a login is still bad", {{S::Token, "nope", 400, "bad\n"}}},
      {"null has no nonce: refused, pending kept",
       {{S::Login, "", 204, ""},
        {S::Token, "null", 409, "no login pending\n"},
        {S::Poll, "", 200, kEmptyPoll},
        {S::Token, R"({"token":"x"})", 204, ""}}},
      {"an answer without the nonce, or with another, is refused; the real one still counts",
       {{S::Login, "", 204, ""},
        {S::Token, R"({"token":"attacker","nonce":""})", 409, "no login pending\n"},
        {S::Token, R"({"token":"attacker","nonce":"00000000000000000000000000000000"})", 409,
         "no login pending\n"},
        {S::Poll, "", 200, kEmptyPoll},
        {S::Token, R"({"token":"player"})", 204, ""},
        {S::Poll, "", 200, "{\"error\":\"\",\"token\":\"player\"}\n"}}},
  };
  for (const auto& sc : scenarios) {
    // The checks below are shared by all scenarios, so only these traces tell which scenario and
    // which step, counted from 0, has failed.
    SCOPED_TRACE(sc.name);
    // Each scenario starts from a launcher with nothing pending and nothing waiting.
    host_.launcher().signin.reset();
    int i = 0;
    for (const auto& st : sc.steps) {
      SCOPED_TRACE("step " + std::to_string(i++));
      // A Poll step does not use poll(), which gives only the content; the status and headers are
      // checked here as well.
      net::Response r = st.kind == S::Login ? login() : st.kind == S::Token ? token(st.body) : call("POST", "/api/auth-poll", "{}");
      EXPECT_EQ(r.status, st.status);
      EXPECT_EQ(r.content(), st.reply);
      // A poll's reply can hold the token, so no cache may keep it, and this is checked even when
      // the reply is empty.
      if (st.kind == S::Poll) {
        EXPECT_EQ(r.get("Content-Type"), "application/json");
        EXPECT_EQ(r.get("Cache-Control"), "no-store");
      } else if (r.status >= 400) {
        EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
      }
    }
  }
}

TEST_F(SignInTest, LoginOpensTheServiceSignInInTheDefaultBrowser) {
  EXPECT_EQ(login().status, 204);
  // The opener is a process of its own and may still be running when the login has returned, so
  // its record is waited for.
  std::string opened = waitForFile(bin_ / "opened");
  // No answer has been posted, so the sign-in is still pending and its nonce can be read for
  // comparison with the opened address.
  std::string nonce = host_.launcher().signin.nonce();
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The record holds the opener's own path and then its arguments, one on each line. Comparing the
  // whole list also proves that the address arrived as a single argument, not split at the "&".
  EXPECT_EQ(lines(opened), (std::vector<std::string>{(bin_ / "xdg-open").string(),
                                                      "http://127.0.0.1:8787/auth/discord?port=" +
                                                          std::to_string(host_.port()) + "&nonce=" + nonce}));
  // Every login has a nonce of its own.
  EXPECT_EQ(login().status, 204);
  // The second login replaced the first one's nonce, so an answer to the first would now be
  // refused.
  EXPECT_NE(host_.launcher().signin.nonce(), nonce);
}

TEST_F(SignInTest, HeadlessPrintsTheAddressAndRepliesWithItInsteadOfOpeningABrowser) {
  host_.launcher().signin.setHeadless(true);
  // No opener at all on PATH: a headless sign-in must not need one (nor end the launcher without one).
  TempDir empty;
  // Replaces the fixture's PATH for this test alone with a directory that holds no programs, so
  // even the fake opener cannot be found.
  ScopedEnv path("PATH", empty.path().string());
  ::testing::internal::CaptureStdout();
  net::Response r = login();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string nonce = host_.launcher().signin.nonce();
  ASSERT_EQ(nonce.size(), 32u);
  std::string address = "http://127.0.0.1:8787/auth/discord?port=" + std::to_string(host_.port()) + "&nonce=" + nonce;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Type"), "application/json");
  // writeJSON writes "&" as \u0026; the decoded value is the address.
  net::Json reply = net::Json::parse(std::string(r.content()), nullptr, false);
  // The parse above does not throw on bad input but gives a value that is no object. The test must
  // stop here in that case, as value() below would throw on it.
  ASSERT_TRUE(reply.is_object()) << r.content();
  EXPECT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply.value("address", ""), address);
  EXPECT_EQ(out, "sign-in at " + address + "\n");
  // That something does not happen cannot be waited for, so an opener started by mistake gets 200
  // ms to leave its record.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(bin_ / "opened"));
  // The answer is taken as usual; the log holds neither the address nor the nonce.
  ASSERT_EQ(token(R"({"token":"t"})").status, 204);
  EXPECT_EQ(poll(), "{\"error\":\"\",\"token\":\"t\"}\n");
  // A log that cannot be read becomes "", and the search for "sign-in: started" then fails.
  // Without that check the two searches for absent text would pass on an empty log.
  std::string log = platform::readFile(host_.launcher().log.path()).value_or("");
  EXPECT_NE(log.find("sign-in: started"), std::string::npos) << log;
  EXPECT_EQ(log.find(nonce), std::string::npos) << log;
  EXPECT_EQ(log.find("auth/discord"), std::string::npos) << log;
}

TEST_F(SignInTest, TheLogTellsOfASignInButNeverHoldsItsTokenOrNonce) {
  ASSERT_EQ(login().status, 204);
  // The nonce must be read before the answer is posted: accepting clears it, and searching the log
  // for an empty string would match at position 0 and fail the test.
  std::string nonce = host_.launcher().signin.nonce();
  ASSERT_EQ(token(R"({"token":"very-secret-token-123"})").status, 204);
  std::string log = platform::readFile(host_.launcher().log.path()).value_or("");
  EXPECT_NE(log.find("sign-in: started"), std::string::npos) << log;
  EXPECT_NE(log.find("sign-in: answer accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("very-secret-token-123"), std::string::npos) << log;
  EXPECT_EQ(log.find(nonce), std::string::npos) << log;
  // Catches a logged sign-in address even if its nonce were shortened or masked.
  EXPECT_EQ(log.find("nonce="), std::string::npos) << log;
}

TEST_F(SignInTest, RoutesArePostOnly) {
  for (const char* path : {"/api/login", "/api/auth-token", "/api/auth-poll"}) {
    // call() sends valid Host and Origin headers, so the 405 comes from the method and not from a
    // guard.
    net::Response r = call("GET", path);
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.content(), "POST only\n") << path;
  }
  // A GET to /api/login must have no effect either, so no browser may have been opened.
  EXPECT_FALSE(fs::exists(bin_ / "opened"));
}

TEST_F(SignInTest, PollByAnotherSiteIsRefused) {
  ASSERT_EQ(login().status, 204);
  ASSERT_EQ(token(R"({"token":"secret"})").status, 204);
  // Built by hand because call() always sends the launcher's own Origin. The Host is right, which
  // leaves the foreign Origin as the reason for the 403.
  net::Request r = makeRequest("POST", "/api/auth-poll",
                               {{"Host", "127.0.0.1:" + std::to_string(host_.port())},
                                {"Origin", "https://evil.example"},
                                {"Content-Type", "application/json"}},
                               "{}");
  EXPECT_EQ(host_.launcher().handle(r).status, 403);
  // The refusal must come before the route runs: apiAuthPoll empties the stored answer as it
  // replies, so a request that reached it would have lost the player's token.
  EXPECT_EQ(poll(), "{\"error\":\"\",\"token\":\"secret\"}\n");
}

class SignInExpiryTest : public SignInTest {
 protected:
  // Static because it runs while the base class is still being built, before this object's own
  // part exists. One second keeps the tests short yet leaves time for a login and its answer.
  static Timings shortExpiry() {
    Timings t;
    t.signinExpiry = Millis(1000);
    return t;
  }
  SignInExpiryTest() : SignInTest(shortExpiry()) {}
};

TEST_F(SignInExpiryTest, AnswersAfterTheExpiryAreRefused) {
  ASSERT_EQ(login().status, 204);
  // 300 ms beyond the limit of 1000 ms, so the sign-in has surely expired.
  std::this_thread::sleep_for(1300ms);
  // token() still adds the right nonce, as nonce() takes no notice of expiry, so the answer is
  // refused for its age alone.
  net::Response r = token(R"({"token":"late"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.content(), "no login pending\n");
  // A new login opens a new window of time.
  ASSERT_EQ(login().status, 204);
  EXPECT_EQ(token(R"({"token":"in time"})").status, 204);
}

TEST_F(SignInExpiryTest, AnAnswerPostedInTimeCanBeCollectedLater) {
  ASSERT_EQ(login().status, 204);
  ASSERT_EQ(token(R"({"error":"banned"})").status, 204);
  // The limit applies to the time between login and answer. Once accepted, an answer has no time
  // limit, and the poll must still find it after the expiry has passed.
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(poll(), "{\"error\":\"banned\",\"token\":\"\"}\n");
}

TEST(SignInDeath, LoginWithoutAnOpenerEndsTheLauncher) {
  // This style starts the child as a new process that runs the test again up to the death
  // statement, instead of forking one in which the parent's other threads would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir empty;
  Host h;
  // Runs only in the child, which then ends, so the environment is changed directly and never put
  // back. The empty PATH hides every opener, and the display variables are removed so that none
  // can count on a desktop session.
  auto run = [&] {
    ::setenv("PATH", empty.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Carries no Origin header, unlike the requests made by call(), and must still reach the login
    // route.
    net::Request r = makeRequest("POST", "/api/login",
                                 {{"Host", "127.0.0.1:" + std::to_string(h.port())},
                                  {"Content-Type", "application/json"}},
                                 "{}");
    h.launcher().handle(r);
  };
  // The pattern is matched against standard error. The player is given the full address there,
  // nonce included, to open by hand, although the log never holds it.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
              // The child runs this test afresh, with a port of its own.
              "לא נמצא דפדפן\\. פתח ידנית: http://127\\.0\\.0\\.1:8787/auth/discord\\?port=[0-9]+&nonce=[0-9a-f]{32}\n");
}

// The finishing page as the launcher serves it: the texts the player reads and what it posts.
TEST(FinishingPage, TextsAndScript) {
  // A search of the page's source, not a run of its script. It pins the exact texts, colours and
  // calls, so a change to any of them in the page must be made here too.
  std::string page(signin::finishingPage());
  for (const char* needle : {
           "<html lang=\"he\" dir=\"rtl\">", "<meta charset=\"utf-8\">",
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">", "<title>TAVU · התחברות</title>",
           "background:#0f0a24", "color:#f6f2ff", "18px/1.6", "\"Segoe UI\"", "sans-serif", "padding:40px",
           "border-radius:20px", "background:#1a1240", "border:1px solid #ffffff1f", "max-width:420px",
           "font-size:30px", "margin:0 0 8px", "TA<b>VU</b>", "#ffc933", "מתחבר…", "#b3a9d8", "#7dffb0", "#ff8080",
           "history.replaceState(null, \"\", \"/auth/done\")", "\"/api/auth-token\"",
           "\"content-type\": \"application/json\"", "answer.error = \"failed\"", "nonce: params.get(\"nonce\")", "התחברת בהצלחה!",
           "אפשר לסגור את הדף ולחזור ללאנצ'ר.", "1500", "window.close()", "החשבון חסום.", "ההתחברות לא הצליחה.",
           "חזור ללאנצ'ר ונסה שוב.", "פג הזמן של ההתחברות.", "לחץ שוב על \\\"התחבר עם Discord\\\" בלאנצ'ר."}) {
    // Printing the needle names the missing text, since all of them share this one check. The last
    // needle holds backslashes because the script escapes the quotes inside its own string.
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
}  // namespace tavu
