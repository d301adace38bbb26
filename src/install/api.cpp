#include "install/api.h"

#include "host/launcher.h"
#include "host/window.h"
#include "install/check.h"
#include "install/download.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/walk.h"

namespace tavu::install {

net::Response apiCheck(Launcher& l, const net::Request&) {
  bool busy = l.status.update([](Progress& p, auto&) {
    if (isBusy(p)) return true;
    p.state = state::kChecking;
    p.error.clear();
    return false;
  });
  if (!busy) {
    std::string error;
    bool ok = check(l, error);
    // A download or publish that started while this check ran keeps its busy state; the check's
    // figures are stored all the same.
    l.status.update([&](Progress& p, auto&) {
      if (p.state != state::kChecking) return;
      p.state = ok ? state::kIdle : state::kError;
      if (!ok) p.error = error;
    });
  }
  return apiState(l);
}

net::Response apiUpdate(Launcher& l, const net::Request&) {
  bool start = l.status.update([](Progress& p, auto&) {
    if (isBusy(p)) return false;
    p.state = state::kDownloading;
    p.error.clear();
    p.done = 0;
    return true;
  });
  if (start) {
    l.tasks.spawn([&l] {
      std::string error;
      bool ok = download(l, error);
      l.status.update([&](Progress& p, auto&) {
        if (ok) {
          p.state = state::kDone;
          p.need = 0;
          p.needN = 0;
        } else {
          p.state = state::kError;
          p.error = error;
        }
      });
    });
  }
  return apiState(l);
}

net::Response apiPlay(Launcher& l, const net::Request& request) {
  // A body that does not decode (not JSON, cut at the limit, empty) gives an empty token.
  std::string token, ignored;
  net::Json j;
  if (net::decodeJSON(request.body, j, ignored) && j.is_object()) {
    std::string t;
    if (net::readField(j, "token", t, ignored)) token = std::move(t);
  }

  const auto game = l.config.installDir / "Game.exe";
  if (!platform::statOK(game)) return net::textError(400, "המשחק לא מותקן");

  net::Json config = net::Json::object();
  config["server"] = l.config.serviceUrl;
  config["token"] = token;
  std::string writeError;
  // Written whole or not at all; a failure does not stop the game from starting.
  platform::writeFileAtomic(l.config.installDir / "config.json", net::encodeJSON(config).value_or("{}"), 0600,
                            writeError);

  platform::prepareExecutable(game);
  platform::StartOptions options;
  options.workDir = l.config.installDir;
  options.nullOutput = true;
  std::string error;
  auto process = platform::startProcess(game, {}, options, error);
  if (!process) {
    // The platform's text names the program; the player reads only the reason after the colon.
    auto colon = error.rfind(": ");
    return net::textError(500, "לא הצלחתי להפעיל את המשחק: " + (colon == std::string::npos ? error : error.substr(colon + 2)));
  }
  // A waiter per game collects the process when it ends; nothing is done with the outcome.
  l.tasks.spawn([p = std::make_shared<platform::Process>(std::move(*process))] { p->wait(); });
  return net::noContent();
}

net::Response apiUninstall(Launcher& l, const net::Request&) {
  bool downloading = l.status.update([](Progress& p, auto&) { return p.state == state::kDownloading; });
  if (downloading) return net::textError(409, "busy");

  platform::removeTree(l.config.installDir);
  std::string ignored;
  platform::makeFolders(l.config.installDir, ignored);

  // A running publish keeps its state and progress; only the installation's facts are reset.
  l.status.update([](Progress& p, auto&) {
    if (p.state == state::kPublishing) {
      p.checked = false;
      p.version.clear();
      p.need = 0;
      p.needN = 0;
    } else {
      p = Progress{};
    }
  });
  return apiState(l);
}

net::Response apiOpenFolder(Launcher& l) {
  openPath(l.config.installDir);
  return net::noContent();
}

}  // namespace tavu::install
