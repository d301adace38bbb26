#include "host/startup.h"

#include <cstdio>
#include <thread>

#include "core/texts.h"
#include "host/launcher.h"
#include "host/window.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace tavu {

std::filesystem::path dataFolder(const std::string& dataDirEnv, const std::filesystem::path& cacheDir,
                                 const std::filesystem::path& tempDir) {
  std::filesystem::path base = !dataDirEnv.empty() ? platform::pathFromText(dataDirEnv)
                               : !cacheDir.empty() ? cacheDir
                                                   : tempDir;
  return (base / "TAVU").lexically_normal();
}

uint16_t listenOnFirstFreePort(net::Server& server) {
  for (unsigned p = kFirstPort; p <= kLastPort; p++) {
    std::string error;
    if (server.listen("127.0.0.1", uint16_t(p), error)) return uint16_t(p);
  }
  return 0;
}

int runLauncher(const std::string& serviceUrl, const std::string& releasePublicKey, const Timings& timings,
                int transfers) {
  platform::hardenLibrarySearch();
  platform::limitHeap();
  Config config;
  config.dataDir = dataFolder(platform::getEnv("VLX_DATA_DIR"), platform::userCacheDir(), platform::tempDir());
  config.installDir = config.dataDir / "game";
  std::string error;
  platform::makeFolders(config.installDir, error);  // a failure shows later, where the folder is used
  config.serviceUrl = serviceUrl;
  config.releasePublicKey = releasePublicKey;
  config.timings = timings;
  config.transfers = transfers;

  // The server is made before the launcher so the port it binds can be part of the configuration; it
  // starts serving only once the launcher exists.
  Launcher* launcher = nullptr;
  net::ServerOptions options;
  options.headerTimeout = config.timings.headerTimeout;
  options.idleTimeout = config.timings.idleTimeout;
  options.bodyStallLimit = config.timings.bodyStallLimit;
  options.bodyLimit = [&launcher](const std::string& path) { return launcher->bodyLimit(path); };
  options.runInline = [&launcher](const std::string& path) { return launcher->cheap(path); };
  options.ioThreads = 2;
  net::Server server([&launcher](net::Request& r) { return launcher->handle(r); }, options);
  config.port = listenOnFirstFreePort(server);
  if (config.port == 0) platform::fatal(std::string(texts::kNoPort));
  config.address = "http://" + config.host() + "/";

  static Launcher instance(config, uiTree());
  launcher = &instance;
  const bool headless = !platform::getEnv("VLX_NO_BROWSER").empty();
  instance.signin.setHeadless(headless);
  server.start();

  if (headless) {
    platform::writeStdout("launcher on " + config.address + "\n");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }

  if (auto window = openAppWindow(config.address, config.dataDir / "launcher-window", "1280,780")) {
    window->wait();
  } else {
    platform::openDefaultBrowser(config.address, texts::kNoBrowser);
  }
  watchdog(instance.liveness, instance.status, instance.config.timings);
  std::fflush(stdout);
  std::_Exit(0);  // running tasks end with the process
}

}  // namespace tavu
