// The sign-in handoff. A Discord sign-in runs in the player's default browser through the game service,
// which sends the browser back to the launcher's finishing page ("/auth/done") with the token or an error
// code in the address fragment. The page posts that answer to /api/auth-token; the launcher holds it
// until the launcher page collects it through /api/auth-poll, exactly once.
//
// The token is a credential: it is kept only in memory here and never logged or put into an error text.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/log.h"
#include "net/http.h"

namespace tavu::signin {

inline constexpr size_t kAnswerBodyLimit = 4096;
inline constexpr size_t kMaxToken = 512;
inline constexpr size_t kMaxError = 64;

// The sign-in routes and the sign-in state under the sign-in lock.
class SignIn {
 public:
  SignIn(const Config& config, Log& log) : config_(config), log_(log) {}

  // Headless (set before serving starts, read without a lock): a sign-in opens no browser; its address is
  // printed on standard output and given in /api/login's reply instead.
  void setHeadless(bool headless) { headless_ = headless; }

  // POST /api/login: marks a sign-in pending with a fresh random nonce, drops any uncollected answer, and
  // opens the service's sign-in address with the nonce in the default browser (ending the launcher
  // through fatal when no opener starts); 204. Headless it opens nothing: it prints "sign-in at
  // <address>" on standard output and replies {"address": <address>}. The address is never logged.
  net::Response apiLogin();
  // POST /api/auth-token: the finishing page's answer, which must carry the pending sign-in's nonce (the
  // service hands it back in the address fragment): any other web page can send the browser to the
  // finishing page, but cannot know the nonce. 204, 400 "bad", or 409 "no login pending" when nothing is
  // pending or the nonce does not match (the pending sign-in stays).
  net::Response apiAuthToken(const net::Request& request);
  // POST /api/auth-poll: hands out the answer once: {"error":…,"token":…}.
  net::Response apiAuthPoll();

  // Marks a sign-in pending and drops any uncollected answer, without opening a browser; gives the new
  // nonce.
  std::string begin();
  // The pending sign-in's nonce ("" when none is pending).
  std::string nonce();
  // Nothing pending and nothing waiting to be collected.
  void reset();

 private:
  const Config& config_;
  Log& log_;
  bool headless_ = false;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> pending_;  // set by begin()
  std::string nonce_;                                             // of the pending sign-in
  std::string token_;                                             // the last accepted answer, until collected
  std::string error_;
};

// The finishing page: one self-contained HTML document.
std::string_view finishingPage();

}  // namespace tavu::signin
