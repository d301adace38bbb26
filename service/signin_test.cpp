// Sign-in: the launcher's port range, the development sign-in, and Discord's
// authorization-code flow against a fake provider on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

// A refusal on a sign-in address reaches the player's browser: it is the short Hebrew page with the
// reason and the way back to the launcher, never a JSON body.
void expectNotice(const Reply& r, int status, const std::string& reason) {
  EXPECT_EQ(r.status, status);
  // The header is counted first because `at` throws when it is missing; this way a missing header
  // is an ordinary failed comparison.
  EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<html lang=\"he\" dir=\"rtl\">"), std::string::npos) << r.body;
  // The page escapes its texts, so the reason is escaped the same way before it is searched for.
  EXPECT_NE(r.body.find(htmlEscape(reason)), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(htmlEscape(msg::kSignInWayBack)), std::string::npos) << r.body;
  EXPECT_EQ(r.error(), "");
}

// This service runs the development sign-in, so a good port answers 200 with the form and not a
// redirect to Discord.
TEST(SignInPort, OnlyTheLauncherPortsAreAccepted) {
  TestService svc;
  struct Case {
    const char* port;
    int status;
  };
  // Both ends of the range, 47200 and 47219, are accepted, and their outer neighbours are not.
  // "047200" would be in range as a number, but launcherPort takes exactly five characters, so it
  // fails on its length, as "47200x" does.
  const Case cases[] = {
      {"47200", 200}, {"47219", 200}, {"47210", 200}, {"47199", 400}, {"47220", 400},
      {"8787", 400},  {"", 400},      {"abc", 400},   {"047200", 400}, {"47200x", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Reply r = get(svc.url(std::string("/auth/discord?port=") + c.port));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) expectNotice(r, 400, msg::kBadPort);
  }
  // An absent port reads as an empty string, so it is refused just like `port=`.
  expectNotice(get(svc.url("/auth/discord")), 400, msg::kBadPort);
}

class DevSignInTest : public ::testing::Test {
 protected:
  TestService svc;

  // The form is posted as a browser would send it. Both values are encoded because authDev splits
  // the body with parseQuery, and some tests submit names with a space or Hebrew letters.
  Reply submit(const std::string& state, const std::string& name) {
    return request("POST", svc.url("/auth/dev"),
                   "state=" + urlEncode(state) + "&name=" + urlEncode(name),
                   {"Content-Type: application/x-www-form-urlencoded"});
  }
};

TEST_F(DevSignInTest, SignsInByNameAndRedirectsToTheLaunchersPort) {
  // The form carries the state but no port. The 47207 expected below can only come back through
  // the row that newState stored for this state.
  std::string state = stateFrom(get(svc.url("/auth/discord?port=47207")).body);
  ASSERT_FALSE(state.empty());
  Reply r = submit(state, "Alice_1");
  ASSERT_EQ(r.status, 302);
  std::string location = r.headers["location"];
  // rfind with position 0 matches only at the start, so a result of 0 means that the location
  // begins with this text.
  EXPECT_EQ(location.rfind("http://127.0.0.1:47207/auth/done#token=", 0), 0u) << location;
  std::string token = fragmentValue(location, "token");
  EXPECT_EQ(token.size(), 64u);

  Reply me = get(svc.url("/api/me"), bearer(token));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["profile"]["name"], "Alice_1");
  EXPECT_EQ(me.json()["profile"]["coins"], svc.service().config().startCoins);

  // The same name, in other letter case, signs in to the same account.
  std::string again = svc.signIn("alice_1");
  // The development login is the name in lowercase, here "dev:alice_1" both times, so the second
  // sign-in finds the first one's account instead of making another.
  EXPECT_EQ(get(svc.url("/api/me"), bearer(again)).json()["profile"]["id"],
            me.json()["profile"]["id"]);
}

TEST_F(DevSignInTest, TheLaunchersNonceComesBackInTheFragment) {
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // The form is not given the nonce separately: newState puts it after a dot in the state, and
  // toLauncher takes it from there again.
  std::string state = stateFrom(get(svc.url("/auth/discord?port=47207&nonce=" + nonce)).body);
  ASSERT_FALSE(state.empty());
  Reply r = submit(state, "Nonce_1");
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(fragmentValue(r.headers["location"], "nonce"), nonce) << r.headers["location"];
  EXPECT_EQ(fragmentValue(r.headers["location"], "token").size(), 64u);

  // A nonce that is not the launcher's kind of value is refused before any state is made.
  for (const char* bad : {"ABC", "x%26token%3Devil", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"}) {
    // The three values fail for different reasons: uppercase letters, characters outside
    // hexadecimal, and a length of 65 where 64 is the most. The second decodes to "x&token=evil",
    // which would put another field into the fragment if it were let through.
    Reply refused = get(svc.url(std::string("/auth/discord?port=47207&nonce=") + bad));
    SCOPED_TRACE(bad);
    expectNotice(refused, 400, msg::kBadNonce);
  }
}

TEST_F(DevSignInTest, StateIsSingleUseAndChecked) {
  std::string state = stateFrom(get(svc.url("/auth/discord?port=47200")).body);
  EXPECT_EQ(submit(state, "bob").status, 302);
  // The first sign-in deleted the state's row, so the same value is now as unknown as the made-up
  // one below.
  expectNotice(submit(state, "bob"), 400, msg::kBadState);
  expectNotice(submit(std::string(32, 'f'), "bob"), 400, msg::kBadState);

  std::string late = stateFrom(get(svc.url("/auth/discord?port=47200")).body);
  // A state lives 600 seconds and must expire later than the current time, so at 601 it is refused
  // although nobody has used it.
  svc.advance(601);
  expectNotice(submit(late, "bob"), 400, msg::kBadState);
}

// Players signing in at once each get their account and token at the first try: sign-ins of
// different players never make one another run again (on PostgreSQL they once did so at every
// peak, until the reruns ran out). A state that many use at once still signs in exactly once.
TEST_F(DevSignInTest, SignInsAtOnceNeitherRaceNorShareAState) {
  constexpr int kPlayers = 24;
  // The states are made one after another beforehand, so that only the submissions compete.
  std::vector<std::string> states;
  for (int i = 0; i < kPlayers; ++i)
    states.push_back(stateFrom(get(svc.url("/auth/discord?port=47200")).body));
  // The counter is read after the states are stored, so reruns from storing them would not be
  // counted against the sign-ins.
  const long before = svc.service().db().reruns();
  // std::launch::async gives each sign-in a thread of its own; without it the library might put
  // the calls off until `get` and run them one by one.
  std::vector<std::future<int>> players;
  for (int i = 0; i < kPlayers; ++i)
    players.push_back(std::async(std::launch::async, [&, i]() -> int {
      return submit(states[i], "Crowd_" + std::to_string(i)).status;
    }));
  // `get` waits for each sign-in, so the rerun counter is read when all of them have ended.
  for (auto& p : players) EXPECT_EQ(p.get(), 302);
  EXPECT_EQ(svc.service().db().reruns() - before, 0);

  std::string shared = stateFrom(get(svc.url("/auth/discord?port=47200")).body);
  // The names differ, so the twins do not compete for an account or a name. The state is the one
  // thing they share.
  std::vector<std::future<Reply>> twins;
  for (int i = 0; i < 12; ++i)
    twins.push_back(std::async(std::launch::async,
                               [&, i] { return submit(shared, "Twin_" + std::to_string(i)); }));
  int signedIn = 0;
  for (auto& t : twins) {
    Reply r = t.get();
    // A loser may fail at the first look at the state or later, when the DELETE finds no row. Both
    // give kBadState, so the outcome does not depend on timing.
    if (r.status == 302) {
      ++signedIn;
    } else {
      expectNotice(r, 400, msg::kBadState);
    }
  }
  EXPECT_EQ(signedIn, 1);
}

// Every refusal under /auth/ is the page, whichever layer refuses: the handler, the route table, the
// body reader.
TEST_F(DevSignInTest, EveryRefusalIsThePage) {
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
    std::string reason;
  };
  // The rows are refused at different points. The state of 32 letters has the form of a real one
  // but was never stored, the callback is closed while the development sign-in is on, and the last
  // form, 70006 bytes long, must be refused for its size and not for its state.
  const Case cases[] = {
      {"a bad port", "GET", "/auth/discord?port=1", "", 400, msg::kBadPort},
      {"a bad nonce", "GET", "/auth/discord?port=47200&nonce=ZZ", "", 400, msg::kBadNonce},
      {"an unknown state", "POST", "/auth/dev", "state=" + std::string(32, 'a') + "&name=bob", 400, msg::kBadState},
      {"no state", "POST", "/auth/dev", "name=bob", 400, msg::kBadState},
      {"the callback in development mode", "GET", "/auth/callback?code=x&state=y", "", 404, msg::kNotFound},
      {"an unknown sign-in address", "GET", "/auth/elsewhere", "", 404, msg::kNotFound},
      {"a method the address does not take", "DELETE", "/auth/discord?port=47200", "", 405, msg::kMethod},
      {"a form too large", "POST", "/auth/dev", "state=" + std::string(70000, 'a'), 413, msg::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectNotice(request(c.method, svc.url(c.path), c.body, {"Content-Type: application/x-www-form-urlencoded"}),
                 c.status, c.reason);
  }
}

TEST_F(DevSignInTest, InvalidOrTakenNamesShowTheFormAgain) {
  svc.signIn("carol");
  // "carol" renamed to "Dave" keeps its login; a new sign-in as "dave" would take its name.
  std::string carol = svc.signIn("carol");
  // The account now has the name "Dave" and still the login "dev:carol". Submitting "DAVE"
  // therefore finds no login "dev:dave", and the look-up by name is what refuses it.
  ASSERT_EQ(postJson(svc.url("/api/name"), {{"name", "Dave"}}, bearer(carol)).status, 200);
  // One state serves all the rows, because authDev takes it only once the name has been accepted.
  std::string state = stateFrom(get(svc.url("/auth/discord?port=47200")).body);
  struct Case {
    const char* name;
    const char* error;
  };
  // "seventeen_chars_x" has 17 characters. The form's maxlength of 16 would stop it in a browser,
  // but submit posts directly, so the service's own check must refuse it.
  const Case cases[] = {{"ab", msg::kBadName},
                        {"has space", msg::kBadName},
                        {"שלום", msg::kBadName},
                        {"seventeen_chars_x", msg::kBadName},
                        {"DAVE", msg::kNameTaken}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = submit(state, c.name);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(htmlEscape(c.error)), std::string::npos);
  }
  // The state survives a refused name.
  EXPECT_EQ(submit(state, "erin").status, 302);
}

TEST_F(DevSignInTest, BannedAccountGetsTheBannedError) {
  svc.signIn("mallory");
  std::string admin = svc.adminToken();
  // The ban takes the account's id, which the admin look-up gives for the name.
  auto mallory = get(svc.url("/api/admin/user?q=mallory"), bearer(admin)).json()["user"]["id"];
  ASSERT_EQ(postJson(svc.url("/api/admin/ban"), {{"user", mallory}, {"banned", true}},
                     bearer(admin)).status,
            200);
  std::string state = stateFrom(get(svc.url("/auth/discord?port=47201")).body);
  Reply r = submit(state, "mallory");
  // The whole location is compared, so neither a token nor a nonce may follow the error. The ban
  // still ends in a redirect, since the state is good and the launcher is waiting on its port.
  EXPECT_EQ(r.headers["location"], "http://127.0.0.1:47201/auth/done#error=banned");
}

// The request has both a code and a state, yet authCallback answers 404 before it looks at either
// while the development sign-in is on.
TEST_F(DevSignInTest, CallbackIsNotServedWithoutDiscord) {
  EXPECT_EQ(get(svc.url("/auth/callback?code=x&state=y")).status, 404);
}

// A stand-in for Discord's token and user endpoints.
class FakeDiscord {
 public:
  // The provider is a real HTTP server, so the service's own client code is exercised. Its
  // handlers run on worker threads and use this object, which is why the fields they share are
  // kept under a mutex.
  FakeDiscord() {
    HttpHandlers h;
    h.plan = [](const HttpRequest&) { return BodyPlan{}; };
    h.handle = [this](HttpRequest& r) { return handle(r); };
    h.failure = [](int status) {
      HttpResponse r;
      r.status = status;
      return r;
    };
    std::string err;
    HttpServerOptions options;
    options.workerThreads = 16;  // room for every stalled call of the tests
    server_ = HttpServer::start(options, std::move(h), &err);
    // Throwing here means that the destructor does not run, so the destructor can count on a
    // started server.
    if (!server_) throw std::runtime_error(err);
  }
  ~FakeDiscord() {
    // Stalled calls are woken first; otherwise they could sit out their 10 seconds while the
    // server is being stopped.
    release();
    server_->stop();
  }

  // From now on the token endpoint answers only after release() (or 10 s).
  void stall() {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = true;
  }
  // The flag changes under the lock, so a handler cannot test it and then miss the wake-up. The
  // notice goes out after the lock is given up, so a woken handler need not wait for it.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stalled_ = false;
    }
    released_.notify_all();
  }
  // This counts the token calls held at this moment, not those received so far.
  int waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // The user that the code "code-<id>" signs in.
  void addUser(const std::string& id, const std::string& username, const std::string& avatar) {
    std::lock_guard<std::mutex> lock(mu_);
    users_["code-" + id] = {{"id", id}, {"username", username}, {"avatar", avatar}};
  }
  // A copy is returned, since a handler thread may replace the form at any time. It is empty until
  // a token request has come, which a test uses to show that the provider was not called.
  std::string lastTokenForm() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastForm_;
  }

 private:
  HttpResponse handle(HttpRequest& r) {
    // The lock is a unique_lock because the wait below has to give it up: while calls are stalled,
    // other handlers, release() and waiting() can still get in.
    std::unique_lock<std::mutex> lock(mu_);
    if (r.path == "/oauth2/token" && stalled_) {
      ++waiting_;
      // The condition is tested again after each wake-up, so a spurious one does not end the
      // stall. After 10 seconds the call goes on and is answered normally.
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return !stalled_; });
      --waiting_;
    }
    HttpResponse res;
    res.set("Content-Type", "application/json");
    if (r.method == "POST" && r.path == "/oauth2/token") {
      // The form is kept before it is checked, so a test can also read one that was refused.
      lastForm_ = r.body;
      auto form = parseQuery(r.body);
      // The code is looked for with `count`, because `users_[...]` would add an empty user for an
      // unknown code.
      if (!users_.count(form["code"]) || form["client_secret"] != "s3cret" ||
          form["grant_type"] != "authorization_code") {
        res.status = 400;
        res.body = R"({"error":"invalid_grant"})";
        return res;
      }
      // The access token contains the code, as in "at-code-42", so the user endpoint can tell
      // whose it is without a table of issued tokens.
      res.body = nlohmann::json{{"access_token", "at-" + form["code"]}, {"token_type", "Bearer"}}.dump();
      return res;
    }
    if (r.method == "GET" && r.path == "/users/@me") {
      std::string auth = r.header("authorization");
      // "Bearer at-" is 10 characters long, so from "Bearer at-code-42" the rest is "code-42", the
      // key in users_. Any other header gives an empty code, which no user has, and ends in 401.
      std::string code = auth.rfind("Bearer at-", 0) == 0 ? auth.substr(10) : "";
      if (!users_.count(code)) {
        res.status = 401;
        res.body = "{}";
        return res;
      }
      res.body = users_[code].dump();
      return res;
    }
    res.status = 404;
    return res;
  }

  std::unique_ptr<HttpServer> server_;
  // Guards stalled_, waiting_, users_ and lastForm_, which the tests and the handler threads both
  // use.
  std::mutex mu_;
  std::condition_variable released_;
  bool stalled_ = false;
  int waiting_ = 0;
  std::map<std::string, nlohmann::json> users_;
  std::string lastForm_;
};

class DiscordSignInTest : public ::testing::Test {
 protected:
  // This must stay above `svc`: the configuration below asks it for its addresses, and since
  // members are destroyed in reverse order, the service is gone before its provider.
  FakeDiscord discord;
  TestService svc{[this](Config& c) {
    c.devSignIn = true;  // the stand-in provider speaks plain http
    // With a client id the service uses the Discord flow even though devSignIn is set, and
    // /auth/dev then answers 404.
    c.discordClientId = "client-1";
    c.discordClientSecret = "s3cret";
    // Nothing connects to this address. The tests play the browser and call the callback
    // themselves, so it matters only as a text that must be passed on unchanged.
    c.discordRedirectUri = "https://play.example/auth/callback";
    c.discordAuthorizeUrl = discord.url("/oauth2/authorize");
    c.discordTokenUrl = discord.url("/oauth2/token");
    c.discordUserUrl = discord.url("/users/@me");
    c.discordAvatarBase = "https://cdn.example/avatars";
    c.admins = {"900"};
  }};

  // Starts a sign-in for `port` and gives the state value sent to Discord.
  std::string start(int port) {
    Reply r = get(svc.url("/auth/discord?port=" + std::to_string(port)));
    EXPECT_EQ(r.status, 302);
    std::string location = r.headers["location"];
    // The question mark is part of the expected text because the configured address has no query
    // of its own; authDiscord would otherwise join with "&".
    EXPECT_EQ(location.rfind(discord.url("/oauth2/authorize?"), 0), 0u) << location;
    auto q = parseQuery(location.substr(location.find('?') + 1));
    EXPECT_EQ(q["client_id"], "client-1");
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["scope"], "identify");
    EXPECT_EQ(q["redirect_uri"], "https://play.example/auth/callback");
    // parseQuery has decoded the value, so it can be put into a callback's query as it is: it
    // holds only hexadecimal digits here, as no nonce was sent.
    return q["state"];
  }
  Reply callback(const std::string& query) { return get(svc.url("/auth/callback?" + query)); }
};

TEST_F(DiscordSignInTest, GoodCodeSignsInAndMakesTheAccount) {
  discord.addUser("123456789012345678", "neo.player", "abc123");
  std::string state = start(47205);
  Reply r = callback("code=code-123456789012345678&state=" + state);
  ASSERT_EQ(r.status, 302);
  std::string location = r.headers["location"];
  EXPECT_EQ(location.rfind("http://127.0.0.1:47205/auth/done#token=", 0), 0u) << location;
  // The raw form is searched, so the address appears percent-encoded. OAuth expects the token
  // request to repeat the redirect address of the authorization request.
  EXPECT_NE(discord.lastTokenForm().find("redirect_uri=https%3A%2F%2Fplay.example%2Fauth%2Fcallback"),
            std::string::npos);

  Reply me = get(svc.url("/api/me"), bearer(fragmentValue(location, "token")));
  ASSERT_EQ(me.status, 200);
  auto p = me.json()["profile"];
  // The dot is dropped from the player's name in the game, while the Discord name below keeps it.
  EXPECT_EQ(p["name"], "neoplayer");
  EXPECT_EQ(p["discord"], "neo.player");
  // discordSignIn builds the address from the configured base, the user's id and the avatar's
  // value, with ".png" at the end.
  EXPECT_EQ(p["avatar"], "https://cdn.example/avatars/123456789012345678/abc123.png");
  EXPECT_EQ(p["admin"], false);
  // The state was used up.
  Reply again = callback("code=code-123456789012345678&state=" + state);
  // The code would still be accepted by the provider; it is the state, taken by the first
  // callback, that stops the second.
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find(htmlEscape(msg::kBadState)), std::string::npos);
}

TEST_F(DiscordSignInTest, RefusedAndFailedCallbacks) {
  discord.addUser("42", "x", "");
  struct Case {
    const char* what;
    std::string query;  // "{state}" is replaced by a fresh state for port 47203
    int status;
    std::string location;  // for 302
  };
  // The split between 400 and 302 follows from the state: without a good one no port is known, so
  // there is no launcher to redirect to and the player gets the page. Once the state has given its
  // port, each failure goes back to the launcher as an error code.
  const Case cases[] = {
      {"unknown state", "code=code-42&state=ffffffffffffffffffffffffffffffff", 400, ""},
      {"no state", "code=code-42", 400, ""},
      {"expired state", "code=code-42&state={expired}", 400, ""},
      {"provider refuses the code", "code=bogus&state={state}", 302,
       "http://127.0.0.1:47203/auth/done#error=failed"},
      {"player said no", "error=access_denied&state={state}", 302,
       "http://127.0.0.1:47203/auth/done#error=denied"},
      {"no code", "state={state}", 302, "http://127.0.0.1:47203/auth/done#error=failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string q = c.query;
    // A state is made only for rows that ask for one. The placeholder "{state}" is 7 characters
    // long and "{expired}" 9, which are the lengths replaced.
    if (auto at = q.find("{state}"); at != std::string::npos) q.replace(at, 7, start(47203));
    if (auto at = q.find("{expired}"); at != std::string::npos) {
      q.replace(at, 9, start(47203));
      // The clock stays advanced for the rows that follow. They are not affected, because each
      // starts its own state after this point.
      svc.advance(601);
    }
    Reply r = callback(q);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      expectNotice(r, 400, msg::kBadState);
    } else {
      EXPECT_EQ(r.headers["location"], c.location);
    }
  }
}

TEST_F(DiscordSignInTest, BannedAccountAndAdminByDiscordId) {
  discord.addUser("900", "owner", "");
  discord.addUser("901", "cheater", "");
  std::string ownerToken =
      fragmentValue(callback("code=code-900&state=" + start(47200)).headers["location"], "token");
  Reply me = get(svc.url("/api/me"), bearer(ownerToken));
  // The id 900 is in the configured list of admins; the name "owner" plays no part.
  EXPECT_EQ(me.json()["profile"]["admin"], true);

  // The first sign-in is needed to make the account, since the look-up and the ban work on one
  // that exists.
  callback("code=code-901&state=" + start(47200));
  // The look-up finds the player by Discord id; the ban takes the account's own id.
  Reply cheater = get(svc.url("/api/admin/user?q=901"), bearer(ownerToken));
  ASSERT_EQ(cheater.json()["match"], "discord") << cheater.body;
  ASSERT_EQ(postJson(svc.url("/api/admin/ban"), {{"user", cheater.json()["user"]["id"]}, {"banned", true}},
                     bearer(ownerToken)).status,
            200);
  Reply banned = callback("code=code-901&state=" + start(47211));
  // The provider accepts this player as before. The refusal comes from finishSignIn, which reads
  // the ban after the Discord calls have succeeded.
  EXPECT_EQ(banned.headers["location"], "http://127.0.0.1:47211/auth/done#error=banned");
}

TEST_F(DiscordSignInTest, StalledDiscordHoldsNoRequestWorker) {
  // Twice as many sign-ins as the service has request workers, all waiting on Discord.
  for (int i = 0; i < 8; ++i) discord.addUser(std::to_string(700 + i), "p" + std::to_string(i), "");
  // The states are made before the stall, and each sign-in has its own port, 47200 to 47207, so
  // each answer can be matched to its request at the end.
  std::vector<std::string> queries;
  for (int i = 0; i < 8; ++i)
    queries.push_back("code=code-" + std::to_string(700 + i) + "&state=" + start(47200 + i));
  discord.stall();
  // A future from std::async waits in its destructor. If an assertion ends the test early, the
  // 10-second limit of the stall is what lets these calls finish.
  std::vector<std::future<Reply>> signIns;
  for (const auto& q : queries)
    signIns.push_back(std::async(std::launch::async, [this, q] { return callback(q); }));
  // Polls for at most 200 * 10 ms = 2 seconds, and goes on as soon as four calls are held.
  for (int i = 0; i < 200 && discord.waiting() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(discord.waiting(), 4);  // the outgoing pool's threads are all held by Discord

  for (const char* path : {"/api/news", "/api/shop", "/game/manifest.json"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    Reply r = request("GET", svc.url(path), "", {}, 1000);
    // Which status comes back does not matter here, only that an answer arrives within a second
    // while the sign-ins are waiting.
    EXPECT_NE(r.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // Starting a sign-in needs no call to Discord from the service, so it must work during the stall
  // too.
  EXPECT_EQ(get(svc.url("/auth/discord?port=47219")).status, 302);

  discord.release();
  for (int i = 0; i < 8; ++i) {
    Reply r = signIns[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.status, 302);
    // All eight must end with a token, including those that were still waiting for a thread of the
    // pool when the first four were held.
    EXPECT_EQ(r.headers["location"].rfind("http://127.0.0.1:" + std::to_string(47200 + i) +
                                              "/auth/done#token=",
                                          0),
              0u)
        << r.headers["location"];
  }
}

TEST(DiscordEndpoints, PlainHttpIsRefusedOutsideDevelopmentMode) {
  FakeDiscord discord;
  discord.addUser("42", "x", "");
  TestService svc([&](Config& c) {
    c.devSignIn = false;
    c.discordClientId = "client-1";
    c.discordClientSecret = "s3cret";
    c.discordRedirectUri = "https://play.example/auth/callback";
    c.discordAuthorizeUrl = discord.url("/oauth2/authorize");
    c.discordTokenUrl = discord.url("/oauth2/token");
    c.discordUserUrl = discord.url("/users/@me");
  });
  // The first step still works, because the service only builds the authorization address and
  // leaves it to the browser to open it.
  std::string location = get(svc.url("/auth/discord?port=47200")).headers["location"];
  std::string state = parseQuery(location.substr(location.find('?') + 1))["state"];
  Reply r = get(svc.url("/auth/callback?code=code-42&state=" + state));
  // The state was good, so its port is known and the failure reaches the launcher as a redirect.
  EXPECT_EQ(r.headers["location"], "http://127.0.0.1:47200/auth/done#error=failed");
  EXPECT_EQ(discord.lastTokenForm(), "");  // the provider was never called
}

// The configuration sets devSignIn, but the client id takes precedence. authDev must refuse before
// it reads the state or the name, so no one can sign in by name alone next to Discord.
TEST_F(DiscordSignInTest, DevelopmentSignInIsClosed) {
  EXPECT_EQ(request("POST", svc.url("/auth/dev"), "state=x&name=admin",
                    {"Content-Type: application/x-www-form-urlencoded"})
                .status,
            404);
}

}  // namespace
}  // namespace tavu::svc::test
