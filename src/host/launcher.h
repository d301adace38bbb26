// One running launcher: its start-up configuration, shared state and route table. Handlers receive it;
// tests build one in-process against a fake game service.
#pragma once

#include "host/config.h"
#include "host/embedded.h"
#include "host/liveness.h"
#include "host/status.h"
#include "host/tasks.h"
#include "net/router.h"
#include "platform/http_client.h"
#include "signin/signin.h"

namespace tavu {

class Launcher {
 public:
  // `config` must be complete (port included); the route table is built here.
  Launcher(Config config, const EmbeddedTree& ui);
  ~Launcher();

  // The whole request path: the guards, then the route table.
  net::Response handle(net::Request& request);
  size_t bodyLimit(const std::string& path) const { return router_.bodyLimit(path); }
  const net::Router& router() const { return router_; }

  const Config config;
  const EmbeddedTree& ui;
  Status status;
  Liveness liveness;
  signin::SignIn signin;
  platform::HttpClient http;  // shared by every request to the game service
  Tasks tasks;  // declared last: destroyed first, so running tasks finish while the rest still exists

 private:
  net::Router router_;
};

// The route table, registered in this order. Exposed for tests.
void registerRoutes(Launcher& launcher, net::Router& router);

// apiState: the state object (installation facts, a snapshot of the status record, the settings).
net::Response apiState(Launcher& launcher);
// apiSettings: the service address cannot be changed; always 403.
net::Response apiSettings();

}  // namespace tavu
