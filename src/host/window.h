// The app window, the default browser, the file explorer and the liveness watchdog.
//
// The launcher has no window of its own: it shows its page in Edge or Chrome in app mode with a browser
// profile of its own, or else in the default browser. The page pings /__alive every 4 s; once the app
// window's process has ended (at once with the default browser) the watchdog ends the launcher when the
// pings stop — never while a download or publish runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/liveness.h"
#include "core/status.h"
#include "platform/process.h"

namespace tavu {

// The six arguments an app window is started with, in order.
std::vector<std::string> appWindowArgs(const std::string& address, const std::filesystem::path& profile,
                                       const std::string& size);

// Starts the first browser candidate that exists and starts, with a hidden first window. Nothing when
// none does. The profile folder is left for the browser to create.
std::optional<platform::Process> openAppWindow(const std::string& address, const std::filesystem::path& profile,
                                               const std::string& size);

// One test of the watchdog at `now`: true when the launcher should end. Busy never ends it; before any
// ping it ends once more than firstPingLimit has passed since `start`, afterwards once more than
// pingLimit has passed since the last ping. Exactly at a limit it lives on.
bool watchdogExpired(std::optional<Clock::time_point> lastPing, bool busy, Clock::time_point start,
                     Clock::time_point now, const Timings& timings);

// Returns when the launcher should end: checks every tick; busy holds it; otherwise it returns once
// more than pingLimit has passed since the last ping, or, before any ping, more than firstPingLimit
// since the watchdog started. Limits are strict.
void watchdog(const Liveness& liveness, const Status& status, const Timings& timings);

}  // namespace tavu
