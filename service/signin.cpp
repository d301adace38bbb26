// Sign-in. The launcher sends the player's browser to /auth/discord?port=N; the sign-in ends
// with a redirect to the launcher's finishing page on that port, with the token or an error
// code in the fragment. With a Discord client id configured this is Discord's
// authorization-code flow, whose calls to Discord run on the service's outgoing pool; without
// one and with --dev-signin, a development page that signs in by user name alone (offered on
// loopback only, see checkStartup).
#include <cstdio>

#include "accounts.h"
#include "crypto.h"
#include "discord_client.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

constexpr int kFirstPort = 47200;
constexpr int kLastPort = 47219;
constexpr std::int64_t kStateSeconds = 600;

int launcherPort(const std::string& text) {
  if (text.size() != 5) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  int port = std::stoi(text);
  return port >= kFirstPort && port <= kLastPort ? port : 0;
}

// The launcher's nonce: up to 64 lowercase hexadecimal characters ("" from a launcher that sends none).
bool validNonce(const std::string& nonce) {
  if (nonce.size() > 64) return false;
  for (char c : nonce)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The nonce a state carries: what follows its random part and a dot.
std::string nonceOf(const std::string& state) {
  auto dot = state.find('.');
  return dot == std::string::npos ? std::string() : state.substr(dot + 1);
}

// A fresh state value, bound to the launcher's port, carrying the launcher's nonce (which comes back to
// the launcher in the fragment, so it can tell its own sign-in's answer from one any page could send);
// only its hash is stored.
std::string newState(Service& svc, int port, const std::string& nonce) {
  std::string state = randomHex(16) + (nonce.empty() ? "" : "." + nonce);
  svc.db().transaction(Isolation::ReadCommitted, [&](Db& db) {
    Stmt(db, "INSERT INTO signin_states(hash, port, expires) VALUES(?, ?, ?)")
        .bind(sha256Hex(state))
        .bind(port)
        .bind(svc.now() + kStateSeconds)
        .run();
  });
  return state;
}

// The port of a state that is known and not expired (0 otherwise). `consume` makes it single-use:
// the row is taken by the one statement that reads it, so of sign-ins racing with one state
// (the sign-in transactions run at read-committed isolation) exactly one gets its port.
int statePort(Db& db, const std::string& state, std::int64_t now, bool consume) {
  if (state.empty() || state.size() > 128) return 0;
  std::string hash = sha256Hex(state);
  int port = 0;
  if (consume) {
    Stmt s(db, "DELETE FROM signin_states WHERE hash = ? RETURNING port, expires");
    s.bind(hash);
    if (s.step() && s.integer(1) > now) port = static_cast<int>(s.integer(0));
    while (s.step()) {
    }
  } else {
    Stmt s(db, "SELECT port FROM signin_states WHERE hash = ? AND expires > ?");
    s.bind(hash).bind(now);
    if (s.step()) port = static_cast<int>(s.integer(0));
  }
  return port;
}

// The redirect to the launcher's finishing page, with the sign-in's nonce after the answer.
HttpResponse toLauncher(int port, const std::string& fragment, const std::string& state) {
  std::string nonce = nonceOf(state);
  HttpResponse r;
  r.status = 302;
  r.set("Location", "http://127.0.0.1:" + std::to_string(port) + "/auth/done#" + fragment +
                        (nonce.empty() ? "" : "&nonce=" + nonce));
  r.set("Referrer-Policy", "no-referrer");
  return r;
}

// Ends a sign-in for `account`: a token, or the error "banned".
HttpResponse finishSignIn(Service& svc, Db& db, const Account& account, int port, const std::string& state) {
  // The account's row is locked before its ban is read: a ban committing meanwhile is either
  // seen here or waits for this sign-in and then removes its token with the others.
  Stmt ban(db, "UPDATE accounts SET banned = banned WHERE id = ? RETURNING banned");
  ban.bind(account.id);
  bool banned = !ban.step() || ban.integer(0) != 0;
  ban.run();
  if (banned) return toLauncher(port, "error=banned", state);
  std::string token = issueToken(db, account.id, svc.now(), svc.config().tokenDays * 86400);
  return toLauncher(port, "token=" + token, state);
}

HttpResponse devPage(int status, const std::string& state, const std::string& name,
                     const std::string& error) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy",
        // form-action covers the redirect that ends the sign-in, to the launcher's loopback port.
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
        "frame-ancestors 'none'");
  r.set("Referrer-Policy", "no-referrer");
  r.body =
      "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>TAVU · התחברות לפיתוח</title><style>"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0f0a24;color:#f6f2ff;font:18px/1.6 \"Segoe UI\",sans-serif}"
      "form{text-align:center;padding:40px;border-radius:20px;background:#1a1240;"
      "border:1px solid #ffffff1f;max-width:420px}"
      "h1{font-size:30px;margin:0 0 8px}h1 b{color:#ffc933}p{margin:0 0 16px;color:#b3a9d8}"
      "input{font:inherit;padding:8px 12px;border-radius:10px;border:1px solid #ffffff33;"
      "background:#0f0a24;color:inherit;width:100%;box-sizing:border-box;margin-bottom:12px}"
      "button{font:inherit;font-weight:700;padding:8px 24px;border:0;border-radius:10px;"
      "background:#ffc933;color:#1a1240;cursor:pointer}.err{color:#ff8080}</style></head><body>"
      "<form method=\"post\" action=\"/auth/dev\"><h1>TA<b>VU</b></h1>"
      "<p>שרת פיתוח: התחברות לפי שם משתמש בלבד, בלי <bdi>Discord</bdi></p>"
      "<input type=\"hidden\" name=\"state\" value=\"" +
      htmlEscape(state) +
      "\"><input name=\"name\" dir=\"ltr\" maxlength=\"16\" autocomplete=\"username\" "
      "placeholder=\"שם משתמש\" required autofocus value=\"" +
      htmlEscape(name) + "\">" +
      (error.empty() ? std::string() : "<p class=\"err\">" + htmlEscape(error) + "</p>") +
      "<button type=\"submit\">התחבר</button></form></body></html>";
  return r;
}

// Ends a Discord sign-in whose state has been checked: the code's user, signed in.
HttpResponse discordSignIn(Service& svc, int port, const std::string& code, const std::string& state) {
  DiscordUser user;
  std::string err;
  if (!discordUserForCode(svc.config(), code, &user, &err)) {
    std::fprintf(stderr, "tavu-service: Discord sign-in failed: %s\n", err.c_str());
    return toLauncher(port, "error=failed", state);
  }
  std::string avatar;
  if (!user.avatar.empty())
    avatar = svc.config().discordAvatarBase + "/" + urlEncode(user.id) + "/" +
             urlEncode(user.avatar) + ".png";
  std::string shown = user.username;
  // Read-committed: the unique logins and names keep accounts apart (a race for one is a
  // unique-key failure, and the sign-in runs again), and finishSignIn locks the row it reads.
  return svc.db().transaction(Isolation::ReadCommitted, [&](Db& db) {
    Account a = signInAccount(db, "discord:" + user.id, user.id, shown, avatar, user.username,
                              svc.config().startCoins, svc.now());
    return finishSignIn(svc, db, a, port, state);
  });
}

}  // namespace

HttpResponse signInNotice(int status, const std::string& text, int refreshSeconds) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  r.set("Referrer-Policy", "no-referrer");
  r.body =
      "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\">" +
      (refreshSeconds > 0
           ? "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">"
           : std::string()) +
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>TAVU · התחברות</title><style>"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0f0a24;color:#f6f2ff;font:18px/1.6 \"Segoe UI\",sans-serif}"
      "main{text-align:center;padding:40px;border-radius:20px;background:#1a1240;"
      "border:1px solid #ffffff1f;max-width:420px}"
      "h1{font-size:30px;margin:0 0 8px}h1 b{color:#ffc933}p{margin:0;color:#b3a9d8}"
      "p.back{margin-top:12px;color:#f6f2ff}</style></head><body><main><h1>TA<b>VU</b></h1><p>" +
      htmlEscape(text) + "</p><p class=\"back\">" + htmlEscape(msg::kSignInWayBack) +
      "</p></main></body></html>";
  return r;
}

HttpResponse authDiscord(Service& svc, Call& call) {
  auto query = parseQuery(call.req.query);
  int port = launcherPort(query["port"]);
  if (port == 0) throw Refusal{400, msg::kBadPort};
  if (!validNonce(query["nonce"])) throw Refusal{400, msg::kBadNonce};
  std::string state = newState(svc, port, query["nonce"]);
  if (svc.devSignIn()) return devPage(200, state, "", "");
  const Config& c = svc.config();
  std::string url = c.discordAuthorizeUrl;
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + urlEncode(c.discordClientId) +
         "&scope=identify&state=" + urlEncode(state) +
         "&redirect_uri=" + urlEncode(c.discordRedirectUri);
  HttpResponse r;
  r.status = 302;
  r.set("Location", url);
  return r;
}

HttpResponse authCallback(Service& svc, Call& call) {
  if (svc.devSignIn()) throw Refusal{404, msg::kNotFound};
  auto query = parseQuery(call.req.query);
  const std::string state = query["state"];
  int port = svc.db().transaction(Isolation::ReadCommitted,
                                  [&](Db& db) { return statePort(db, state, svc.now(), true); });
  if (port == 0) return signInNotice(400, msg::kBadState);
  if (!query["error"].empty()) return toLauncher(port, "error=denied", state);
  if (query["code"].empty()) return toLauncher(port, "error=failed", state);

  // The calls to Discord may take many seconds: they run on the outgoing pool, and the request
  // worker is free at once.
  HttpResponse later;
  later.deferred = [&svc, port, code = query["code"], state](Deliver done) {
    auto work = [&svc, port, code, state, done] {
      try {
        done(discordSignIn(svc, port, code, state));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tavu-service: Discord sign-in: %s\n", e.what());
        done(toLauncher(port, "error=failed", state));
      }
    };
    if (!svc.outgoing().submit(work)) {
      std::fprintf(stderr, "tavu-service: Discord sign-in: too many waiting\n");
      done(toLauncher(port, "error=failed", state));
    }
  };
  return later;
}

HttpResponse authDev(Service& svc, Call& call) {
  if (!svc.devSignIn()) throw Refusal{404, msg::kNotFound};
  auto form = parseQuery(call.req.body);
  std::string state = form["state"];
  std::string name = trim(form["name"]);
  // Read-committed, as the Discord sign-in (see there); the state is taken only when the name is
  // good, and one that another sign-in took meanwhile is refused.
  return svc.db().transaction(Isolation::ReadCommitted, [&](Db& db) {
    if (statePort(db, state, svc.now(), false) == 0) throw Refusal{400, msg::kBadState};
    if (!isValidName(name)) return devPage(400, state, name, msg::kBadName);
    std::string login = "dev:" + asciiLower(name);
    auto existing = accountByLogin(db, login);
    if (!existing && isAllDigits(name)) return devPage(400, state, name, msg::kDigitName);
    if (!existing && accountByName(db, name)) return devPage(400, state, name, msg::kNameTaken);
    int port = statePort(db, state, svc.now(), true);
    if (port == 0) throw Refusal{400, msg::kBadState};
    Account a = existing ? *existing
                         : signInAccount(db, login, "", "", "", name, svc.config().startCoins,
                                         svc.now());
    return finishSignIn(svc, db, a, port, state);
  });
}

}  // namespace tavu::svc
