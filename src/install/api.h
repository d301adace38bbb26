// The installation routes: update check, download, play, uninstall, open folder.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "install/move.h"
#include "net/http.h"
#include "platform/instance_lock.h"

namespace tavu::install {

inline constexpr size_t kPlayBodyLimit = 8192;
inline constexpr const char* kLimitsFile = "limits.json";  // in the data folder
// In the data folder while a download runs that the player has not paused: a launcher that ends and
// starts again continues it.
inline constexpr const char* kIntentFile = "download.json";
inline constexpr std::chrono::milliseconds kPauseWait{1000};  // longest wait of /api/pause for the task

class Installer {
 public:
  // Takes the stored speed limit into the throttle.
  explicit Installer(TaskContext context) : c_(context) { loadLimits(); }

  // POST /api/check: runs the update check unless a task is busy; the state object.
  net::Response apiCheck(const net::Request& request);
  // POST /api/update: starts the download task unless a task is busy; the state object at once.
  net::Response apiUpdate(const net::Request& request);
  // POST /api/play: writes config.json with the token and starts Game.exe. 204, or 400/500 with a text.
  net::Response apiPlay(const net::Request& request);
  // POST /api/uninstall: empties the install folder; 409 "busy" while a download runs.
  net::Response apiUninstall(const net::Request& request);
  // POST /api/pause: a running download stops, keeping its part files and what it has placed; the state
  // turns "paused" (not busy) before the reply, which comes within kPauseWait. In any other state nothing
  // changes. The state object.
  net::Response apiPause(const net::Request& request);
  // POST /api/verify: unless busy, hashes every file of the local manifest again in the background
  // (state "verifying"), then checks the service's release, so that "needBytes"/"needFiles" count the
  // damaged files and whatever the release still needs; the state object at once.
  net::Response apiVerify(const net::Request& request);
  // At start-up: a download that was running when the launcher last ended (not paused, not finished)
  // starts again.
  void resumeInterrupted();
  // POST /api/open-folder: the install folder in the file explorer. 204.
  net::Response apiOpenFolder();
  // POST /api/install-folder {"path": "<folder>"}: the game goes to "<folder>/TAVU Game" ("" for the data
  // folder's "game"). A refused choice: 400 with the player's text; the game running: 409 with a text;
  // another task running: 409 "busy". An installation moves as a task of its own (state "moving", "done"
  // and "total" in bytes), and the install folder changes when it has completed; a folder without one
  // changes at once. The state object.
  net::Response apiInstallFolder(const net::Request& request);
  // POST /api/pick-install-folder: the folder dialog for the install folder; {"path": the chosen folder, or
  // "" when cancelled}. The path is only ever passed back to the page.
  net::Response apiPickInstallFolder();
  // Takes the lock of the current install folder (its lock file), so that no other launcher uses the same
  // folder while this one runs.
  platform::InstanceLock::Result lockFolder(std::string& error);

  // Test switches of the move.
  MoveOptions moveOptions;

 private:
  void loadLimits();
  // Starts the download task unless a task is busy; whether it started.
  bool startDownload();
  static void verifyTask(const TaskContext& c);
  void moveTask(std::filesystem::path from, std::filesystem::path to);
  TaskContext c_;
  std::mutex lockMutex_;
  std::optional<platform::InstanceLock> folderLock_;
};

}  // namespace tavu::install
