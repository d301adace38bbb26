#include "host/launcher.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tavu {

net::Response apiState(Launcher& l) {
  // File work first, without the lock; then one copy of the record under it.
  auto local = install::localManifest(l.config.installDir);
  bool game = platform::statOK(l.config.installDir / "Game.exe");
  Progress p = l.status.snapshot();

  net::Json settings = net::Json::object();
  settings["worker"] = l.config.serviceUrl;
  // A map: keys in ascending byte order.
  net::Json j = net::Json::object();
  j["installDir"] = platform::pathText(l.config.installDir);
  j["installed"] = game && local.has_value();
  j["launcherVersion"] = kLauncherVersion;
  j["localVersion"] = local ? local->version : "";
  j["os"] = platform::osName();
  j["port"] = l.config.port;
  j["progress"] = progressJSON(p);
  j["settings"] = std::move(settings);
  return net::writeJSON(j);
}

net::Response apiSettings() {
  return net::textError(403, "Server address is managed by TAVU and cannot be changed");
}

}  // namespace tavu
