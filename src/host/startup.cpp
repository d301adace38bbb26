#include "host/startup.h"

#include <cstdio>
#include <thread>

#include "core/texts.h"
#include "host/launcher.h"
#include "host/window.h"
#include "install/move.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace tavu {

std::filesystem::path dataFolder(const std::string& dataDirEnv, const std::filesystem::path& cacheDir,
                                 const std::filesystem::path& tempDir) {
  std::filesystem::path base = !dataDirEnv.empty() ? platform::pathFromText(dataDirEnv)
                               : !cacheDir.empty() ? cacheDir
                                                   : tempDir;
  return (base / "TAVU").lexically_normal();
}

uint16_t portFromText(const std::string& text) {
  std::string digits = text;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + unsigned(c - '0');
  }
  return port >= kFirstPort && port <= kLastPort ? uint16_t(port) : 0;
}

namespace {

// Another launcher holds the data folder: show its page and end. Its port file appears once it listens,
// so a start right beside it waits for that a little.
int handOver(const std::filesystem::path& dataDir, bool headless) {
  uint16_t port = 0;
  for (int i = 0; i < 100 && port == 0; i++) {
    if (auto text = platform::readFile(dataDir / kPortFile)) port = portFromText(*text);
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (port == 0) platform::fatal(std::string(texts::kAlreadyRunning));
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (headless) {
    platform::writeStdout("launcher on " + address + "\n");
    return 0;
  }
  // The same start as the first one's: a browser that already shows this profile's window opens the page
  // in it; without one, the default browser.
  if (!openAppWindow(address, dataDir / "launcher-window", "1280,780"))
    platform::openDefaultBrowser(address, texts::kNoBrowser);
  return 0;
}

}  // namespace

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
  const bool headless = !platform::getEnv("VLX_NO_BROWSER").empty();
  std::string error;

  // One launcher per data folder, decided before anything touches the install folder. The lock lives as
  // long as the process. A data folder that cannot hold a lock file cannot hold an install either: the
  // start goes on, and what uses the folder fails and reports later.
  platform::makeFolders(config.dataDir, error);
  static platform::InstanceLock lock;
  std::string lockError;
  const auto taken = lock.take(config.dataDir / kLockFile, lockError);
  if (taken == platform::InstanceLock::Result::heldElsewhere) return handOver(config.dataDir, headless);
  std::string ignored;
  if (taken == platform::InstanceLock::Result::taken) platform::removeFile(config.dataDir / kPortFile, ignored);

  // A move of the installation that a launcher ended in is finished or rolled back before the folder is used.
  std::string moveNote;
  config.installDir = install::settleMove(config.dataDir, moveNote);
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
  std::string portFileError;
  if (lock.held())
    platform::writeFileAtomic(config.dataDir / kPortFile, std::to_string(config.port) + "\n", 0644, portFileError);

  static Launcher instance(config, uiTree());
  launcher = &instance;
  if (taken == platform::InstanceLock::Result::failed) instance.log.write("start: no lock on the data folder: " + lockError);
  if (!portFileError.empty()) instance.log.write("start: no port file: " + portFileError);
  if (!moveNote.empty()) instance.log.write(moveNote);
  // One launcher per install folder too: two data folders never share one.
  std::string folderLockError;
  const auto folderTaken = instance.installer.lockFolder(folderLockError);
  if (folderTaken == platform::InstanceLock::Result::heldElsewhere) platform::fatal(std::string(texts::kFolderLocked));
  if (folderTaken == platform::InstanceLock::Result::failed)
    instance.log.write("start: no lock on the install folder: " + folderLockError);
  platform::recordInstallLocation(instance.config.installDir);
  instance.signin.setHeadless(headless);
  server.start();
  // A download that ran when the launcher last ended carries on.
  instance.installer.resumeInterrupted();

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
