#include "host/launcher.h"

#include "host/guards.h"

namespace tavu {

Launcher::Launcher(Config c, const EmbeddedTree& tree)
    : config(std::move(c)),
      ui(tree),
      signin(config),
      installer(TaskContext{config, status, http, tasks}),
      publisher(TaskContext{config, status, http, tasks}) {
  registerRoutes(*this, router_);
}

Launcher::~Launcher() { tasks.waitAll(); }

net::Response Launcher::handle(net::Request& request) {
  return localOnly(request, config.host(), config.origin(), router_);
}

}  // namespace tavu
