// The composition root: one running launcher owns its start-up configuration, the shared state, the
// HTTP client, the task runner and the features, and binds the features' handlers to the route table.
// Features receive only what they use; tests build one in-process against a fake game service.
#pragma once

#include "core/config.h"
#include "core/liveness.h"
#include "core/log.h"
#include "core/status.h"
#include "core/tasks.h"
#include "host/embedded.h"
#include "install/api.h"
#include "net/router.h"
#include "platform/http_client.h"
#include "publish/api.h"
#include "signin/signin.h"
#include "update/self_update.h"

namespace tavu {

class Launcher {
 public:
  // `config` must be complete (port included); the route table is built here.
  Launcher(Config config, const EmbeddedTree& ui);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The whole request path: the guards, then the route table.
  net::Response handle(net::Request& request);
  const net::Router& router() const { return router_; }
  size_t bodyLimit(const std::string& path) const { return router_.bodyLimit(path); }
  bool cheap(const std::string& path) const { return router_.cheap(path); }

  const Config config;
  const EmbeddedTree& ui;
  Log log;  // launcher.log in the data folder
  Status status;
  Liveness liveness;
  platform::HttpClient http;  // shared by every request to the game service
  signin::SignIn signin;
  install::Installer installer;
  publish::Publisher publisher;
  update::SelfUpdate selfUpdate;

 private:
  net::Router router_;

 public:
  Tasks tasks;  // declared last: destroyed first, so running tasks finish while the rest still exists
};

// The route table, registered in this order. Exposed for tests.
void registerRoutes(Launcher& launcher, net::Router& router);

// POST /api/limits {"downloadBytesPerSecond": N}: stores the limit (0: none) in limits.json in the data
// folder, then applies it at once, also to a running download; the state object. 400 "bad request" for
// anything but a non-negative integer; 500 with a Hebrew text, and nothing changed, when it cannot be stored.
net::Response apiLimits(Launcher& launcher, const net::Request& request);

// apiSettings: the service address cannot be changed; always 403.
net::Response apiSettings();

}  // namespace tavu
