/*
 * Opens the page in a browser window and decides when the launcher has been left alone.
 * openAppWindow tries the platform's candidates in turn with the arguments from appWindowArgs.
 * watchdog blocks its thread, polling the shared Liveness and Status, and leaves each decision to
 * watchdogExpired, which takes the time as a parameter and reads no clock.
 */
#include "host/window.h"

#include <thread>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/shell.h"

namespace tavu {

std::vector<std::string> appWindowArgs(const std::string& address, const std::filesystem::path& profile,
                                       const std::string& size) {
  return {"--app=" + address, "--user-data-dir=" + platform::pathText(profile), "--window-size=" + size,
          "--no-first-run", "--no-default-browser-check", "--disable-features=Translate"};
}

std::optional<platform::Process> openAppWindow(const std::string& address, const std::filesystem::path& profile,
                                               const std::string& size) {
  platform::StartOptions options;
  options.hideWindow = true;
  for (const auto& candidate : platform::browserCandidates()) {
    if (!platform::statOK(candidate)) continue;
    std::string error;
    // A candidate that fails to start is passed over and its error text dropped.
    if (auto p = platform::startProcess(candidate, appWindowArgs(address, profile, size), options, error)) return p;
  }
  return std::nullopt;
}

bool watchdogExpired(std::optional<Clock::time_point> lastPing, bool busy, Clock::time_point start,
                     Clock::time_point now, const Timings& t) {
  if (busy) return false;
  if (!lastPing) return now - start > t.firstPingLimit;
  return now - *lastPing > t.pingLimit;
}

void watchdog(const Liveness& liveness, const Status& status, const Timings& t) {
  const auto start = Clock::now();
  for (;;) {
    // Sleeps first, so even an expired limit is noticed only after a full tick.
    std::this_thread::sleep_for(t.watchdogTick);
    auto last = liveness.lastPing();
    bool busy = isBusy(status.snapshot());
    if (watchdogExpired(last, busy, start, Clock::now(), t)) return;
  }
}

}  // namespace tavu
