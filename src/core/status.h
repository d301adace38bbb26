// The task status record and the status lock.
//
// The launcher runs at most one long task at a time (a download or a publish); the page learns what it
// does only by asking /api/state. The record is read and written only under the status lock, and the
// lock is never held across file, network or process work.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/throttle.h"
#include "net/json.h"

namespace tavu {

namespace state {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kChecking = "checking";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kPublishing = "publishing";
inline constexpr const char* kDone = "done";
inline constexpr const char* kError = "error";
inline constexpr const char* kPaused = "paused";        // a download stopped by the player; its part files stay
inline constexpr const char* kVerifying = "verifying";  // the installed files are being hashed again
inline constexpr const char* kMoving = "moving";        // the installation moves to another folder
}  // namespace state

struct Progress {
  std::string state = state::kIdle;
  int64_t done = 0;   // bytes handled so far by the running download, move or publish
  int64_t total = 0;  // bytes the running download, move or publish has to handle
  std::string file;   // path being handled, with "/" separators
  double speed = 0;   // bytes per second of the running download
  std::string error;
  std::string errorKind;  // "unreachable", "timeout", "tls" or "dns" when the service could not be reached
  std::string remoteVersion;  // the release the last successful check fetched
  int64_t needBytes = 0;      // bytes the install folder lacks of that release
  int64_t needFiles = 0;      // files the install folder lacks of that release
  // Of needBytes, what an update would fetch: a chunked file counts only the chunks the disk lacks.
  int64_t fetchBytes = 0;
  bool checked = false;
  std::string note;
  bool offline = false;  // the running download cannot reach the service and waits to try again
  int64_t inFlight = 0;  // files in transfer at once; "file" names the largest of them
};

// The record as JSON, fields in declaration order.
net::Json progressJSON(const Progress& p);

// Who may start what, kept beside the record under the same lock: at most one install task (a download or
// an uninstall) at a time, and of overlapping checks only the most recently started one reports.
struct Coordination {
  bool uninstalling = false;
  bool downloadRunning = false;  // the download task has started and not yet ended
  uint64_t checks = 0;  // checks started so far; each check remembers its own number
};

// The game as this launcher knows it: the copies it started that still run, and how the last one ended
// when it ended with an error code soon after its start.
struct GameRun {
  int started = 0;   // copies started by this launcher that have not ended
  int exitCode = 0;  // 0: none, or the code of a copy that ended early with an error; cleared at the next start
};

// A newer launcher, as the self-update knows it.
struct LauncherUpdate {
  std::string version;  // the newer launcher the service offers; "" when none
  bool ready = false;   // its executable is fetched and checked, waiting for a restart
  std::string error;    // the text of the last failure, "" when none
  std::string setup;    // the installer's address, when this launcher cannot update itself
};

// Busy means a download, a verify, a move of the installation or a publish is running.
inline bool isBusy(const Progress& p) {
  return p.state == state::kDownloading || p.state == state::kPublishing || p.state == state::kVerifying ||
         p.state == state::kMoving;
}

class Status {
 public:
  // A consistent copy of the record.
  Progress snapshot() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  GameRun game() const {
    std::lock_guard lock(mutex_);
    return game_;
  }
  template <class F>
  auto updateGame(F&& change) {
    std::lock_guard lock(mutex_);
    return change(game_);
  }

  LauncherUpdate launcherUpdate() const {
    std::lock_guard lock(mutex_);
    return launcherUpdate_;
  }
  template <class F>
  void updateLauncherUpdate(F&& change) {
    std::lock_guard lock(mutex_);
    change(launcherUpdate_);
  }

  // Set while a pause asks the running download to stop; the download reads it without the lock.
  std::atomic<bool>& halt() { return halt_; }
  // The download speed limit, shared by every transfer.
  Throttle& throttle() { return throttle_; }
  const Throttle& throttle() const { return throttle_; }

  // Runs `change(progress)`, or `change(progress, coordination)`, with the status lock held and gives its
  // result. The change tests and sets fields only: no file, network or process work, and no other lock.
  template <class F>
  auto update(F&& change) {
    std::lock_guard lock(mutex_);
    if constexpr (std::is_invocable_v<F, Progress&, Coordination&>)
      return change(progress_, coordination_);
    else
      return change(progress_);
  }

 private:
  mutable std::mutex mutex_;
  Progress progress_;
  Coordination coordination_;
  GameRun game_;
  LauncherUpdate launcherUpdate_;
  std::atomic<bool> halt_{false};
  Throttle throttle_;
};

}  // namespace tavu
