#include "core/state.h"

#include "core/manifest.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tavu {

net::Json stateObject(const Config& config, const Status& status) {
  // File work first, without the lock; then one copy of the record under it.
  auto local = localManifest(config.installDir);
  bool game = platform::statOK(config.installDir / "Game.exe");
  Progress p = status.snapshot();

  net::Json settings = net::Json::object();
  settings["worker"] = config.serviceUrl;
  net::Json j = net::Json::object();
  j["installDir"] = platform::pathText(config.installDir);
  j["installed"] = game && local.has_value();
  j["launcherVersion"] = kLauncherVersion;
  net::Json limits = net::Json::object();
  limits["downloadBytesPerSecond"] = status.throttle().rate();
  j["limits"] = std::move(limits);
  j["localVersion"] = local ? local->version : "";
  j["os"] = platform::osName();
  j["port"] = config.port;
  j["progress"] = progressJSON(p);
  j["settings"] = std::move(settings);
  return j;
}

}  // namespace tavu
