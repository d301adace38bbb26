// The route table. Every request first passes the guards (guards.h); paths match exactly and "/" takes
// every path that has no row of its own. Rows wrapped in net::post admit POST only. Rows marked cheap
// answer from memory at once and run on the server's I/O threads, so a pool full of long handlers (an
// update check with its retries, a native dialog, an upload) never holds up the state or the pings.
#include "core/state.h"
#include "host/launcher.h"
#include "core/texts.h"
#include "host/ui_files.h"
#include "net/json.h"
#include "platform/files.h"

namespace tavu {

using net::post;
using net::Request;
using net::Response;
using net::kCheap;

void registerRoutes(Launcher& l, net::Router& r) {
  r.add("/", [&l](Request& q) { return serveUI(l.ui, signin::finishingPage(), q); }, net::kDefaultBodyLimit, kCheap);
  r.add("/api/state", [&l](Request&) { return stateReply(l.config, l.status); }, net::kDefaultBodyLimit, kCheap);
  r.add("/api/login", post([&l](Request&) { return l.signin.apiLogin(); }));
  r.add("/api/auth-token", post([&l](Request& q) { return l.signin.apiAuthToken(q); }), signin::kAnswerBodyLimit,
        kCheap);
  r.add("/api/auth-poll", post([&l](Request&) { return l.signin.apiAuthPoll(); }), net::kDefaultBodyLimit, kCheap);
  r.add("/api/check", post([&l](Request& q) { return l.installer.apiCheck(q); }));
  r.add("/api/update", post([&l](Request& q) { return l.installer.apiUpdate(q); }));
  r.add("/api/pause", post([&l](Request& q) { return l.installer.apiPause(q); }));
  r.add("/api/limits", post([&l](Request& q) { return apiLimits(l, q); }));
  r.add("/api/install-folder", post([&l](Request& q) { return l.installer.apiInstallFolder(q); }));
  r.add("/api/pick-install-folder", post([&l](Request&) { return l.installer.apiPickInstallFolder(); }));
  r.add("/api/verify", post([&l](Request& q) { return l.installer.apiVerify(q); }));
  r.add("/api/play", post([&l](Request& q) { return l.installer.apiPlay(q); }), install::kPlayBodyLimit);
  r.add("/api/settings", post([](Request&) { return apiSettings(); }), net::kDefaultBodyLimit, kCheap);
  r.add("/api/open-folder", post([&l](Request&) { return l.installer.apiOpenFolder(); }));
  r.add("/api/uninstall", post([&l](Request& q) { return l.installer.apiUninstall(q); }));
  r.add("/api/pick", post([](Request& q) { return publish::apiPick(q); }), publish::kPickBodyLimit);
  r.add("/api/publish", post([&l](Request& q) { return l.publisher.apiPublish(q); }), publish::kPublishBodyLimit);
  r.add("/api/publish-launcher", post([&l](Request& q) { return l.publisher.apiPublishLauncher(q); }),
        publish::kPublishBodyLimit);
  r.add("/api/rollback", post([&l](Request& q) { return l.publisher.apiRollback(q); }), publish::kPublishBodyLimit);
  r.add("/api/signing-key", post([&l](Request&) { return l.publisher.apiSigningKey(); }));
  r.add("/api/signing-key/create", post([&l](Request&) { return l.publisher.apiCreateSigningKey(); }));
  // The liveness ping: any method, any body.
  r.add(
      "/__alive",
      [&l](Request&) {
        l.liveness.ping();
        return net::noContent();
      },
      net::kDefaultBodyLimit, kCheap);
}

net::Response apiLimits(Launcher& l, const net::Request& request) {
  net::Json j;
  std::string ignored;
  if (!net::decodeJSON(request.body, j, ignored) || !j.is_object() || !j.contains("downloadBytesPerSecond"))
    return net::textError(400, "bad request");
  const net::Json& v = j["downloadBytesPerSecond"];
  if (!v.is_number_integer() || (v.is_number_unsigned() ? v.get<uint64_t>() > uint64_t(INT64_MAX) : v.get<int64_t>() < 0))
    return net::textError(400, "bad request");
  const int64_t rate = v.is_number_unsigned() ? int64_t(v.get<uint64_t>()) : v.get<int64_t>();
  net::Json stored = net::Json::object();
  stored["downloadBytesPerSecond"] = rate;
  // Stored first: a limit that a restart would lose is not reported as set, and is not applied.
  std::string error;
  if (!platform::writeFileAtomic(l.config.dataDir / install::kLimitsFile, net::encodeJSON(stored).value_or("{}"), 0644,
                                 error)) {
    l.log.write("limits: not stored: " + error);
    return net::textError(500, texts::kLimitNotSaved);
  }
  l.status.throttle().setRate(rate);
  l.log.write("limits: download " + std::to_string(rate) + " bytes/s");
  return stateReply(l.config, l.status);
}

net::Response apiSettings() {
  return net::textError(403, "Server address is managed by TAVU and cannot be changed");
}

}  // namespace tavu
