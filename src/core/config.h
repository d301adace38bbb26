// The start-up configuration: the values settled once before serving starts and only read afterwards,
// and every wait and limit of the launcher as a named timing, so tests can shorten them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/shared_path.h"

namespace tavu {

using Millis = std::chrono::milliseconds;

inline constexpr const char* kLauncherVersion = "3.2.0";

struct Timings {
  Millis headerTimeout{5000};    // reading a request's header
  Millis idleTimeout{60000};     // a kept-alive connection without a next request is closed
  Millis bodyStallLimit{30000};  // a request body that stops arriving closes its connection
  // Liveness watchdog.
  Millis watchdogTick{2000};
  Millis pingLimit{20000};       // since the last ping
  Millis firstPingLimit{120000};  // since the watchdog started, while no ping has come
  // Manifest fetch: one request's limit and the waits after failed attempts 1..4.
  Millis manifestRequestLimit{20000};
  std::vector<Millis> manifestWaits{Millis(1000), Millis(2000), Millis(3000), Millis(4000)};
  // Blob download: the waits after failed attempts 1..5, and the stall limit of one transfer.
  std::vector<Millis> blobWaits{Millis(1000), Millis(3000), Millis(5000), Millis(7000), Millis(9000)};
  Millis blobStallLimit{60000};
  // A download that cannot reach the service waits this long before it tries again, the last wait
  // repeating for as long as the service stays away.
  std::vector<Millis> reconnectWaits{Millis(2000), Millis(4000), Millis(8000), Millis(15000), Millis(30000)};
  // A started game that ends with an error code within this time is reported to the player.
  Millis earlyExit{10000};
  // A game that runs from the install folder, not started by this launcher, is looked for at most this often.
  Millis gameScan{2000};
  // Publishing: one request's limit.
  Millis publishRequestLimit{600000};
  // A pending sign-in expires after this.
  Millis signinExpiry{600000};
  // Self-update: how often an installed launcher asks for a newer launcher (also once at start), and how
  // long the old launcher waits for the new one to answer before it puts itself back.
  Millis launcherCheck{4 * 60 * 60 * 1000};
  Millis swapLimit{30000};
};

// Blob transfers that a download runs at once. A release of many small files is bound by round trips,
// not bandwidth; 1 fetches the files one after another in the manifest's order.
inline constexpr int kParallelTransfers = 4;

struct Config {
  std::filesystem::path dataDir;
  // The game's folder: the data folder's "game", or "TAVU Game" in a folder the player chose. It changes
  // only when a move of the installation completes.
  SharedPath installDir;
  std::string serviceUrl;  // scheme and host, no trailing slash
  uint16_t port = 0;
  std::string address;  // "http://127.0.0.1:<port>/"
  // The owner's release key, a PEM SubjectPublicKeyInfo (built in from TAVU_RELEASE_PUBLIC_KEY). Set: every
  // release must carry a valid signature, and publishing needs the matching private key. Empty: unsigned
  // releases are accepted.
  std::string releasePublicKey;
  Timings timings;
  int transfers = kParallelTransfers;  // blob transfers at once, at least 1
  // Self-update: the running executable and the arguments it was started with (a restart passes them on),
  // and whether this launcher updates itself (installed by the installer, or switched on).
  std::filesystem::path program;
  std::vector<std::string> programArgs;
  bool selfUpdate = false;
  // The version this launcher reports (kLauncherVersion; the test launcher may report another).
  std::string launcherVersion;
  // Chunked updates: a file whose entry names a chunk list is built from the chunks the disk holds and
  // byte ranges of its blob. False fetches every file whole, as launchers before chunk lists did (tests).
  bool useChunks = true;

  // "http://127.0.0.1:<port>": the one origin the guards admit.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // "127.0.0.1:<port>": the one Host the guards admit.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace tavu
