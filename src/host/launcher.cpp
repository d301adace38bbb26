/*
 * Wires one launcher together, passes its requests through the local guard to the routes, and
 * waits for its tasks at destruction.
 */
#include "host/launcher.h"

#include "host/guards.h"
#include "platform/folders.h"

namespace tavu {

// Members initialise in declaration order: config precedes log, which needs its dataDir; tasks
// comes last, so feature constructors must not start one.
Launcher::Launcher(Config c, const EmbeddedTree& tree)
    : config(std::move(c)),
      ui(tree),
      log(config.dataDir / "launcher.log"),
      signin(config, log),
      installer(TaskContext{config, status, http, tasks, log}),
      publisher(TaskContext{config, status, http, tasks, log}),
      selfUpdate(TaskContext{config, status, http, tasks, log}) {
  registerRoutes(*this, router_);
  log.write("start: TAVU launcher " + (config.launcherVersion.empty() ? std::string(kLauncherVersion) : config.launcherVersion) + " on port " + std::to_string(config.port) +
            ", " + platform::osName() + ", service " + config.serviceUrl);
}

Launcher::~Launcher() {
  selfUpdate.stop();
  // The destructor body runs before any member is destroyed.
  tasks.waitAll();
}

net::Response Launcher::handle(net::Request& request) {
  return localOnly(request, config.host(), config.origin(), router_);
}

}  // namespace tavu
