// The demo command: makes a fresh data folder ready to play with at once.
#pragma once

#include <string>

#include "config.h"

namespace tavu::svc {

// Publishes `releaseDir` as the current release (when none is published yet), adds a welcome
// news entry (when there is no news) and the admin account "admin" (for the development
// sign-in). Safe to run again. Gives the process exit code; reports on stdout and stderr.
int runDemo(const Config& config, const std::string& releaseDir);

}  // namespace tavu::svc
