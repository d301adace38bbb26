// The route table. Every request first passes the guards (guards.h); paths match exactly and "/" takes
// every path that has no row of its own. Rows wrapped in net::post admit POST only.
#include "host/launcher.h"
#include "host/ui_files.h"
#include "install/api.h"
#include "publish/api.h"
#include "signin/signin.h"

namespace tavu {

using net::post;
using net::Request;
using net::Response;

void registerRoutes(Launcher& l, net::Router& r) {
  r.add("/", [&l](Request& q) { return serveUI(l.ui, signin::finishingPage(), q); });
  r.add("/api/state", [&l](Request&) { return apiState(l); });
  r.add("/api/login", post([&l](Request&) { return signin::apiLogin(l); }));
  r.add("/api/auth-token", post([&l](Request& q) { return signin::apiAuthToken(l, q); }), signin::kAnswerBodyLimit);
  r.add("/api/auth-poll", post([&l](Request&) { return signin::apiAuthPoll(l); }));
  r.add("/api/check", post([&l](Request& q) { return install::apiCheck(l, q); }));
  r.add("/api/update", post([&l](Request& q) { return install::apiUpdate(l, q); }));
  r.add("/api/play", post([&l](Request& q) { return install::apiPlay(l, q); }), install::kPlayBodyLimit);
  r.add("/api/settings", post([](Request&) { return apiSettings(); }));
  r.add("/api/open-folder", post([&l](Request&) { return install::apiOpenFolder(l); }));
  r.add("/api/uninstall", post([&l](Request& q) { return install::apiUninstall(l, q); }));
  r.add("/api/pick", post([&l](Request& q) { return publish::apiPick(l, q); }), publish::kPickBodyLimit);
  r.add("/api/publish", post([&l](Request& q) { return publish::apiPublish(l, q); }), publish::kPublishBodyLimit);
  r.add("/api/publish-launcher", post([&l](Request& q) { return publish::apiPublishLauncher(l, q); }),
        publish::kPublishBodyLimit);
  // The liveness ping: any method, any body.
  r.add("/__alive", [&l](Request&) {
    l.liveness.ping();
    return net::noContent();
  });
}

}  // namespace tavu
