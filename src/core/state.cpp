#include "core/state.h"

#include <mutex>

#include "core/manifest.h"
#include "platform/files.h"
#include "platform/folders.h"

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

}  // namespace

net::Json stateObject(const Config& config, const Status& status) {
  // File work first, without the lock; then one copy of the record under it.
  LocalRecord local = localRecord(config.installDir);
  bool game = platform::statOK(config.installDir / "Game.exe");
  Progress p = status.snapshot();

  net::Json settings = net::Json::object();
  settings["worker"] = config.serviceUrl;
  net::Json j = net::Json::object();
  j["installDir"] = platform::pathText(config.installDir);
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
