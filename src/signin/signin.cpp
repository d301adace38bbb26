/*
 * Carries a Discord sign-in from the launcher's login request to the one-time collection of its
 * answer. A login records a start time and a random nonce. The finishing page's script takes the
 * answer out of its address fragment and posts it back, and it is stored only while that start
 * time is recent and the nonce matches. A poll then swaps the stored answer out. The pending pair
 * and the stored answer share one mutex, and accepting an answer ends the pending state, so
 * another answer needs another login.
 */
#include "signin/signin.h"

#include <cstdint>
#include <random>

#include "core/texts.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace tavu::signin {

namespace {

// 128 random bits as 32 hexadecimal characters.
std::string randomNonce() {
  // Each of the 8 draws gives its low 16 bits as 4 digits, lowest first: a word ending in 0x12ab
  // appends "ba21".
  std::random_device random;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; i++) {
    uint32_t word = random();
    for (int k = 0; k < 4; k++, word >>= 4) out.push_back(hex[word & 15]);
  }
  return out;
}

// ORs the differences of all bytes instead of stopping at the first, so the time taken does not
// tell how much of a guessed nonce was right. Two empty strings are equal, so a caller must first
// know that a nonce exists.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string SignIn::begin() {
  std::string nonce = randomNonce();
  std::lock_guard lock(mutex_);
  pending_ = std::chrono::steady_clock::now();
  nonce_ = nonce;
  token_.clear();
  error_.clear();
  return nonce;
}

// Expiry is not looked at here: a sign-in past its time still gives its nonce until it is replaced
// or reset.
std::string SignIn::nonce() {
  std::lock_guard lock(mutex_);
  return pending_ ? nonce_ : std::string();
}

void SignIn::reset() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  nonce_.clear();
  token_.clear();
  error_.clear();
}

net::Response SignIn::apiLogin() {
  std::string base = config_.serviceUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The nonce must be stored before the address leaves the launcher, or a quick answer would find
  // nothing pending.
  std::string nonce = begin();
  std::string address = base + "/auth/discord?port=" + std::to_string(config_.port) + "&nonce=" + nonce;
  // The address carries the nonce: it is never logged.
  if (headless_) {
    // No browser to open, and perhaps no opener at all: the player opens the address by hand.
    log_.write("sign-in: started; its address is on standard output");
    platform::writeStdout("sign-in at " + address + "\n");
    net::Json reply = net::Json::object();
    reply["address"] = address;
    return net::writeJSON(reply);
  }
  log_.write("sign-in: started");
  platform::openDefaultBrowser(address, texts::kNoBrowser);
  return net::noContent();
}

net::Response SignIn::apiAuthToken(const net::Request& request) {
  // An answer cut off by the body limit does not decode.
  std::string_view body = request.body;
  if (body.size() > kAnswerBodyLimit) body = body.substr(0, kAnswerBodyLimit);
  net::Json j;
  std::string token, error, nonce, reason;
  if (!net::decodeJSON(body, j, reason)) return net::textError(400, "bad");
  // A null body leaves all four strings empty, and the empty nonce then fails the comparison
  // below.
  if (!j.is_null()) {
    if (!j.is_object() || !net::readField(j, "token", token, reason) || !net::readField(j, "error", error, reason) ||
        !net::readField(j, "nonce", nonce, reason))
      return net::textError(400, "bad");
  }

  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // pending_ is tested first because the next test dereferences it. An expired sign-in stays set,
  // but it goes on failing here until a new login.
  if (!pending_ || now - *pending_ > config_.timings.signinExpiry || !sameText(nonce, nonce_)) {
    log_.write(pending_ ? "sign-in: an answer without this sign-in's nonce, or too late, refused"
                        : "sign-in: an answer with no sign-in pending, refused");
    return net::textError(409, "no login pending");
  }
  // Returns before any state changes, so the same sign-in can still take a shorter answer.
  if (token.size() > kMaxToken || error.size() > kMaxError) return net::textError(400, "bad");
  log_.write(token.empty() ? "sign-in: ended without a token (" + error + ")" : "sign-in: answer accepted");
  token_ = std::move(token);
  error_ = std::move(error);
  pending_.reset();
  nonce_.clear();
  return net::noContent();
}

net::Response SignIn::apiAuthPoll() {
  std::string token, error;
  {
    // Swapping with empty strings reads and clears in one locked step, so two polls at once cannot
    // both get the token.
    std::lock_guard lock(mutex_);
    token.swap(token_);
    error.swap(error_);
  }
  net::Json j = net::Json::object();
  j["error"] = std::move(error);
  j["token"] = std::move(token);
  return net::writeJSON(j);
}

// The view points at a static literal and stays valid for the whole run.
std::string_view finishingPage() {
  static constexpr std::string_view page = R"HTML(<!doctype html>
<html lang="he" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TAVU · התחברות</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0f0a24;color:#f6f2ff;font:18px/1.6 system-ui,"Segoe UI",sans-serif}
.card{text-align:center;padding:40px;border-radius:20px;background:#1a1240;border:1px solid #ffffff1f;max-width:420px}
h1{font-size:30px;margin:0 0 8px}
h1 b{color:#ffc933}
#sub{margin:0;color:#b3a9d8}
.ok{color:#7dffb0}
.bad{color:#ff8080}
</style>
</head>
<body>
<div class="card">
<h1>TA<b>VU</b></h1>
<p id="status">מתחבר…</p>
<p id="sub"></p>
</div>
<script>
(function () {
  var params = new URLSearchParams(location.hash.slice(1));
  history.replaceState(null, "", "/auth/done");
  var answer = { token: params.get("token") || "", error: params.get("error") || "", nonce: params.get("nonce") || "" };
  if (!answer.token && !answer.error) answer.error = "failed";
  var status = document.getElementById("status");
  var sub = document.getElementById("sub");
  function show(text, good, subText) {
    status.textContent = text;
    status.className = good ? "ok" : "bad";
    sub.textContent = subText;
  }
  fetch("/api/auth-token", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(answer)
  }).then(function (res) {
    if (!res.ok) throw new Error("refused");
    if (answer.token) {
      show("התחברת בהצלחה!", true, "אפשר לסגור את הדף ולחזור ללאנצ'ר.");
      setTimeout(function () { window.close(); }, 1500);
    } else {
      show(answer.error === "banned" ? "החשבון חסום." : "ההתחברות לא הצליחה.", false, "חזור ללאנצ'ר ונסה שוב.");
    }
  }).catch(function () {
    show("פג הזמן של ההתחברות.", false, "לחץ שוב על \"התחבר עם Discord\" בלאנצ'ר.");
  });
})();
</script>
</body>
</html>
)HTML";
  return page;
}

}  // namespace tavu::signin
