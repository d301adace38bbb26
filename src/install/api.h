// The installation routes: update check, download, play, uninstall, open folder.
#pragma once

#include "core/context.h"
#include "net/http.h"

namespace tavu::install {

inline constexpr size_t kPlayBodyLimit = 8192;

class Installer {
 public:
  explicit Installer(TaskContext context) : c_(context) {}

  // POST /api/check: runs the update check unless a task is busy; the state object.
  net::Response apiCheck(const net::Request& request);
  // POST /api/update: starts the download task unless a task is busy; the state object at once.
  net::Response apiUpdate(const net::Request& request);
  // POST /api/play: writes config.json with the token and starts Game.exe. 204, or 400/500 with a text.
  net::Response apiPlay(const net::Request& request);
  // POST /api/uninstall: empties the install folder; 409 "busy" while a download runs.
  net::Response apiUninstall(const net::Request& request);
  // POST /api/open-folder: the install folder in the file explorer. 204.
  net::Response apiOpenFolder();

 private:
  TaskContext c_;
};

}  // namespace tavu::install
