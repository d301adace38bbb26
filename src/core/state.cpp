#include "core/state.h"

#include <chrono>
#include <mutex>

#include "core/manifest.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/running.h"

namespace tavu {

namespace {

namespace fs = std::filesystem;

// What the state needs of the local manifest: whether it decodes, and its version.
struct LocalRecord {
  bool present = false;
  std::string version;
};

// The local manifest of a release of many files runs to megabytes, and the page asks for the state
// several times a second on the connection thread: the record is decoded again only when the file has
// changed (its stamp: size, times and identity) since the last reading.
LocalRecord localRecord(const fs::path& installDir) {
  struct Memo {
    fs::path file;
    std::string stamp;
    LocalRecord record;
  };
  static std::mutex mu;
  static Memo memo;

  const fs::path file = installDir / kLocalManifestName;
  const std::string stamp = platform::fileStamp(file);
  if (stamp.empty()) return {};  // no record (or none that can be examined)
  {
    std::lock_guard<std::mutex> lock(mu);
    if (memo.file == file && memo.stamp == stamp) return memo.record;
  }
  LocalRecord record;
  if (auto local = localManifest(installDir)) {
    record.present = true;
    record.version = local->version;
  }
  std::lock_guard<std::mutex> lock(mu);
  memo = Memo{file, stamp, record};
  return record;
}

// Whether Game.exe of the install folder runs, started by another launcher (one that ended since) or by
// the player: the process list is read at most once per Timings.gameScan.
bool gameRunsAlone(const Config& config, bool fresh = false) {
  static std::mutex mu;
  static std::chrono::steady_clock::time_point at;
  static bool running = false;
  static std::filesystem::path seenFor;
  const auto now = std::chrono::steady_clock::now();
  const std::filesystem::path installDir = config.installDir;
  std::lock_guard<std::mutex> lock(mu);
  if (fresh || seenFor != installDir || now - at >= config.timings.gameScan) {
    running = platform::runningFrom(installDir / "Game.exe");
    at = now;
    seenFor = installDir;
  }
  return running;
}

}  // namespace

bool gameRunning(const Config& config, const Status& status, bool fresh) {
  return status.game().started > 0 || gameRunsAlone(config, fresh);
}

net::Json stateObject(const Config& config, const Status& status) {
  // File work first, without the lock; then one copy of the record under it.
  const fs::path installDir = config.installDir;
  LocalRecord local = localRecord(installDir);
  bool game = platform::statOK(installDir / "Game.exe");
  std::string ignored;
  const int64_t free = platform::freeSpace(installDir, ignored);
  const GameRun run = status.game();
  const bool running = game && (run.started > 0 || gameRunsAlone(config));
  Progress p = status.snapshot();

  net::Json settings = net::Json::object();
  settings["worker"] = config.serviceUrl;
  net::Json j = net::Json::object();
  net::Json g = net::Json::object();
  g["exitCode"] = run.exitCode;
  g["running"] = running;
  j["game"] = std::move(g);
  j["installDir"] = platform::pathText(installDir);
  j["installFree"] = free;  // bytes free on the install folder's volume; -1 when unknown
  j["installed"] = game && local.present;
  j["launcherVersion"] = kLauncherVersion;
  net::Json limits = net::Json::object();
  limits["downloadBytesPerSecond"] = status.throttle().rate();
  j["limits"] = std::move(limits);
  j["localVersion"] = local.version;
  j["os"] = platform::osName();
  j["port"] = config.port;
  j["progress"] = progressJSON(p);
  j["settings"] = std::move(settings);
  return j;
}

}  // namespace tavu
