#include "signin/signin.h"

#include "host/launcher.h"
#include "host/window.h"
#include "net/json.h"

namespace tavu::signin {

net::Response apiLogin(Launcher& l) {
  std::string base = l.config.serviceUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  {
    std::lock_guard lock(l.signin.mutex);
    l.signin.pending = std::chrono::steady_clock::now();
    l.signin.token.clear();
    l.signin.error.clear();
  }
  openDefaultBrowser(base + "/auth/discord?port=" + std::to_string(l.config.port));
  return net::noContent();
}

net::Response apiAuthToken(Launcher& l, const net::Request& request) {
  // An answer cut off by the body limit does not decode.
  std::string_view body = request.body;
  if (body.size() > kAnswerBodyLimit) body = body.substr(0, kAnswerBodyLimit);
  net::Json j;
  std::string token, error, reason;
  if (!net::decodeJSON(body, j, reason)) return net::textError(400, "bad");
  if (!j.is_null()) {
    if (!j.is_object() || !net::readField(j, "token", token, reason) || !net::readField(j, "error", error, reason))
      return net::textError(400, "bad");
  }

  std::lock_guard lock(l.signin.mutex);
  auto now = std::chrono::steady_clock::now();
  if (!l.signin.pending || now - *l.signin.pending > l.config.timings.signinExpiry)
    return net::textError(409, "no login pending");
  if (token.size() > kMaxToken || error.size() > kMaxError) return net::textError(400, "bad");
  l.signin.token = std::move(token);
  l.signin.error = std::move(error);
  l.signin.pending.reset();
  return net::noContent();
}

net::Response apiAuthPoll(Launcher& l) {
  std::string token, error;
  {
    std::lock_guard lock(l.signin.mutex);
    token.swap(l.signin.token);
    error.swap(l.signin.error);
  }
  net::Json j = net::Json::object();
  j["error"] = std::move(error);
  j["token"] = std::move(token);
  return net::writeJSON(j);
}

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
  var answer = { token: params.get("token") || "", error: params.get("error") || "" };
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
