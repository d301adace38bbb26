// Start-up: folders, port, serving, then the app window and the watchdog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "net/server.h"

namespace tavu {

inline constexpr uint16_t kFirstPort = 47200;
inline constexpr uint16_t kLastPort = 47219;

// The data folder: "TAVU" in `dataDirEnv` when it is non-empty, else in the per-user cache folder, else
// in the temporary folder.
std::filesystem::path dataFolder(const std::string& dataDirEnv, const std::filesystem::path& cacheDir,
                                 const std::filesystem::path& tempDir);

// One launcher per data folder: the holder of the lock file keeps its port in the port file beside it.
inline constexpr const char* kLockFile = "launcher.lock";
inline constexpr const char* kPortFile = "launcher.port";

// The port that a port file's text names: a decimal number of the launcher's range, with an optional
// line feed after it; 0 for anything else.
uint16_t portFromText(const std::string& text);

// Opens the first port of 47200..47219 that can be listened on at 127.0.0.1; the ports after it are
// not tried. Gives the port, or 0 when none opens.
uint16_t listenOnFirstFreePort(net::Server& server);

// The launcher's whole life, against the given game service and with the given release key (PEM, or
// empty), running up to `transfers` blob transfers at once; gives the exit code. The product passes the
// built-in service address and key, the default timings and transfers. `args` are the program's own
// arguments, passed on when it starts its successor after a self-update; `version` is the version it
// reports (the test launcher may give another than kLauncherVersion).
int runLauncher(const std::string& serviceUrl, const std::string& releasePublicKey, const Timings& timings,
                int transfers = kParallelTransfers, const std::vector<std::string>& args = {},
                const std::string& version = kLauncherVersion);

// Whether a launcher at `program` updates itself: when it runs from the installer's folder (`installed`,
// empty where there is none), or when `switchedOn` (VLX_SELF_UPDATE=1). A launcher run from a build
// folder does not.
bool selfUpdates(const std::filesystem::path& program, const std::filesystem::path& installed, bool switchedOn);

}  // namespace tavu
