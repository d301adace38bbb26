#include "host/launcher.h"

#include "host/guards.h"
#include "platform/folders.h"

namespace tavu {

Launcher::Launcher(Config c, const EmbeddedTree& tree)
    : config(std::move(c)),
      ui(tree),
      log(config.dataDir / "launcher.log"),
      signin(config, log),
      installer(TaskContext{config, status, http, tasks, log}),
      publisher(TaskContext{config, status, http, tasks, log}) {
  registerRoutes(*this, router_);
  log.write(std::string("start: TAVU launcher ") + kLauncherVersion + " on port " + std::to_string(config.port) +
            ", " + platform::osName() + ", service " + config.serviceUrl);
}

Launcher::~Launcher() { tasks.waitAll(); }

net::Response Launcher::handle(net::Request& request) {
  return localOnly(request, config.host(), config.origin(), router_);
}

}  // namespace tavu
