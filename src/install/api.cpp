#include "install/api.h"

#include <chrono>
#include <thread>

#include "core/state.h"
#include "core/texts.h"
#include "install/check.h"
#include "install/download.h"
#include "install/verify.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/pickers.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

net::Response Installer::apiCheck(const net::Request&) {
  auto number = c_.status.update([](Progress& p, Coordination& k) -> uint64_t {
    if (isBusy(p)) return 0;
    // A paused download stays paused: the check stores its figures and leaves the state alone.
    if (p.state == state::kPaused) return ++k.checks;
    p.state = state::kChecking;
    p.error.clear();
    p.errorKind.clear();
    return ++k.checks;
  });
  if (number != 0) {
    c_.log.write("check: start");
    Error error = check(c_, number);
    Progress after = c_.status.snapshot();
    c_.log.write(error.ok() ? "check: ok, release " + after.remoteVersion + ", need " + std::to_string(after.needBytes) +
                                  " bytes in " + std::to_string(after.needFiles) + " files, fetch " +
                                  std::to_string(after.fetchBytes) + " bytes"
                            : "check: failed: " + error.technical());
    // A download or publish that started while this check ran keeps its busy state; of overlapping
    // checks, the one started last reports.
    c_.status.update([&](Progress& p, Coordination& k) {
      if (p.state != state::kChecking || k.checks != number) return;
      p.state = error.ok() ? state::kIdle : state::kError;
      if (!error.ok()) {
        p.error = texts::checkFailed(error);
        p.errorKind = texts::errorKind(error);
      }
    });
  }
  return stateReply(c_.config, c_.status);
}

net::Response Installer::apiUpdate(const net::Request&) {
  // The game's files are in use while it runs: an update waits until it has ended.
  if (gameRunning(c_.config, c_.status, true)) return net::textError(409, texts::kUpdateWhileRunning);
  startDownload();
  return stateReply(c_.config, c_.status);
}

namespace {

// The intent file: present while a download runs that the player has not paused.
void writeIntent(const TaskContext& c) {
  std::string ignored;
  platform::writeFileAtomic(c.config.dataDir / kIntentFile, "{\"download\":\"running\"}", 0644, ignored);
}

void dropIntent(const TaskContext& c) {
  std::string ignored;
  platform::removeFile(c.config.dataDir / kIntentFile, ignored);
}

}  // namespace

bool Installer::startDownload() {
  // Never two downloads, and never a download beside an uninstall.
  bool start = c_.status.update([&](Progress& p, Coordination& k) {
    if (isBusy(p) || k.uninstalling || k.downloadRunning) return false;
    // A paused download that continues keeps its figures until it has counted them again (they are
    // the bytes on the disk, and stay so); any other download starts from nothing.
    if (p.state != state::kPaused) {
      p.done = 0;
      p.total = 0;
    }
    p.state = state::kDownloading;
    p.error.clear();
    p.errorKind.clear();
    p.note.clear();
    p.speed = 0;
    p.offline = false;
    p.inFlight = 0;
    k.downloadRunning = true;
    c_.status.halt() = false;
    return true;
  });
  if (!start) return false;
  writeIntent(c_);
  c_.log.write("download: start");
  c_.tasks.spawn([c = c_] {
    const auto started = std::chrono::steady_clock::now();
    Error error = download(c);
    Progress end = c.status.snapshot();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    c.log.write((error.ok() ? "download: done, " : "download: failed after ") + std::to_string(end.done) + " of " +
                std::to_string(end.total) + " bytes in " + std::to_string(seconds) + " s" +
                (error.ok() ? "" : ": " + error.technical()));
    // Paused: the player's pause has dropped the intent; a launcher that is ending keeps it.
    if (error.kind() != ErrorKind::paused) dropIntent(c);
    c.status.update([&](Progress& p, Coordination& k) {
      k.downloadRunning = false;
      p.offline = false;
      p.inFlight = 0;
      if (error.ok()) {
        p.state = state::kDone;
        p.needBytes = 0;
        p.needFiles = 0;
      } else if (error.kind() == ErrorKind::paused) {
        p.state = state::kPaused;  // the part files stay for /api/update to continue
        p.speed = 0;
      } else {
        p.state = state::kError;
        p.error = texts::downloadFailed(error);
        p.errorKind = texts::errorKind(error);
      }
    });
  });
  return true;
}

void Installer::resumeInterrupted() {
  auto intent = platform::readFile(c_.config.dataDir / kIntentFile);
  if (!intent || intent->find("\"running\"") == std::string::npos) return;
  if (gameRunning(c_.config, c_.status, true)) {
    c_.log.write("download: not continued, the game runs");
    return;
  }
  c_.log.write("download: continuing the download that ran when the launcher last ended");
  startDownload();
}

net::Response Installer::apiPlay(const net::Request& request) {
  // A body that does not decode (not JSON, cut at the limit, empty) gives an empty token.
  std::string token, ignored;
  net::Json j;
  if (net::decodeJSON(request.body, j, ignored) && j.is_object()) {
    std::string t;
    if (net::readField(j, "token", t, ignored)) token = std::move(t);
  }

  const auto game = c_.config.installDir / "Game.exe";
  if (!platform::statOK(game)) return net::textError(400, texts::kNotInstalled);
  // One copy at a time: a second click while the game runs starts nothing.
  if (gameRunning(c_.config, c_.status, true)) return net::textError(409, texts::kGameRunning);

  net::Json config = net::Json::object();
  config["server"] = c_.config.serviceUrl;
  config["token"] = token;
  std::string writeError;
  // Written whole or not at all; a failure does not stop the game from starting.
  platform::writeFileAtomic(c_.config.installDir / "config.json", net::encodeJSON(config).value_or("{}"), 0600,
                            writeError);

  platform::prepareExecutable(game);
  platform::StartOptions options;
  options.workDir = c_.config.installDir;
  options.nullOutput = true;
  std::string reason;
  auto process = platform::startProcess(game, {}, options, reason);
  if (!process) {
    c_.log.write("play: Game.exe did not start: " + reason);
    return net::textError(500, texts::cannotStartGame(Error(ErrorKind::startFailed, reason)));
  }
  c_.log.write("play: Game.exe started");
  c_.status.updateGame([](GameRun& g) {
    g.started++;
    g.exitCode = 0;
  });
  // A waiter per game collects the process when it ends: a game that ends with an error code soon
  // after its start is told to the player (it most likely never came up).
  c_.tasks.spawn([c = c_, p = std::make_shared<platform::Process>(std::move(*process))] {
    const auto started = std::chrono::steady_clock::now();
    const int code = p->wait();
    const bool early = std::chrono::steady_clock::now() - started <= c.config.timings.earlyExit;
    c.log.write("play: Game.exe ended with code " + std::to_string(code));
    c.status.updateGame([&](GameRun& g) {
      g.started--;
      if (early && code != 0) g.exitCode = code;
    });
  });
  return net::noContent();
}

net::Response Installer::apiUninstall(const net::Request&) {
  // An uninstall and a download never interleave: while one runs, the other is refused.
  // The game's files are in use while it runs.
  if (gameRunning(c_.config, c_.status, true)) return net::textError(409, texts::kUninstallWhileRunning);
  bool refused = c_.status.update([](Progress& p, Coordination& k) {
    if (p.state == state::kDownloading || p.state == state::kVerifying || p.state == state::kMoving || k.uninstalling ||
        k.downloadRunning)
      return true;
    k.uninstalling = true;
    return false;
  });
  if (refused) return net::textError(409, "busy");

  c_.log.write("uninstall: start");
  platform::removeTree(c_.config.installDir);
  std::string ignored;
  platform::makeFolders(c_.config.installDir, ignored);
  // The lock file went with the folder: the folder is locked again at once.
  {
    std::lock_guard lock(lockMutex_);
    if (folderLock_) {
      folderLock_.reset();
      folderLock_.emplace();
      folderLock_->take(c_.config.installDir / kFolderLockFile, ignored);
    }
  }

  // A running publish keeps its state and progress; only the installation's facts are reset.
  c_.status.update([](Progress& p, Coordination& k) {
    k.uninstalling = false;
    if (p.state == state::kPublishing) {
      p.checked = false;
      p.remoteVersion.clear();
      p.needBytes = 0;
      p.needFiles = 0;
    } else {
      p = Progress{};
    }
  });
  c_.log.write("uninstall: done");
  return stateReply(c_.config, c_.status);
}

net::Response Installer::apiVerify(const net::Request&) {
  // A verify is an install task of its own: never beside a download or an uninstall.
  bool start = c_.status.update([](Progress& p, Coordination& k) {
    if (isBusy(p) || k.uninstalling || k.downloadRunning) return false;
    p.state = state::kVerifying;
    p.error.clear();
    p.errorKind.clear();
    p.note.clear();
    p.done = 0;
    p.total = 0;
    p.file.clear();
    return true;
  });
  if (start) {
    c_.log.write("verify: start");
    c_.tasks.spawn([c = c_] { verifyTask(c); });
  }
  return stateReply(c_.config, c_.status);
}

void Installer::verifyTask(const TaskContext& c) {
  VerifyResult result;
  Error error = verify(c, result);
  c.log.write(error.ok() ? "verify: done, " + std::to_string(result.damaged.size()) + " files damaged or missing"
                         : "verify: failed: " + error.technical());
  // What the release still needs besides the damaged files (an update that was paused or failed, a fresh
  // install never finished): the check against the service's release counts both, the damaged files
  // being struck from the record. Without it the verify would report a pending download as complete.
  Error checked = error.ok() ? check(c, startCheck(c.status)) : Error();
  if (!checked.ok()) c.log.write("verify: check failed: " + checked.technical());
  c.status.update([&](Progress& p) {
    if (!error.ok()) {
      p.state = state::kError;
      p.error = texts::reason(error);
    } else if (!checked.ok()) {
      p.state = state::kError;
      p.error = texts::checkFailed(checked);
      p.errorKind = texts::errorKind(checked);
    } else {
      p.state = state::kDone;
    }
  });
}

net::Response Installer::apiPause(const net::Request&) {
  bool pausing = c_.status.update([&](Progress& p, Coordination& k) {
    if (p.state != state::kDownloading || !k.downloadRunning) return false;
    c_.status.halt() = true;
    return true;
  });
  if (pausing) {
    dropIntent(c_);
    c_.log.write("download: pause");
    // Every step of the download ends within about 100 ms of the halt: the reply then shows the task
    // ended. A step that takes longer (a flush of a large file) ends on its own; the state shows "paused"
    // at once all the same, and the launcher counts as busy for an uninstall or a new download until the
    // task has ended.
    const auto end = std::chrono::steady_clock::now() + kPauseWait;
    while (c_.status.update([](Progress&, Coordination& k) { return k.downloadRunning; }) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c_.status.update([](Progress& p) {
      if (p.state == state::kDownloading) p.state = state::kPaused;
    });
  }
  return stateReply(c_.config, c_.status);
}

void Installer::loadLimits() {
  auto text = platform::readFile(c_.config.dataDir / kLimitsFile);
  net::Json j;
  std::string ignored;
  if (!text || !net::decodeJSON(*text, j, ignored) || !j.is_object()) return;
  auto it = j.find("downloadBytesPerSecond");
  if (it != j.end() && it->is_number_integer() && it->get<int64_t>() >= 0) c_.status.throttle().setRate(it->get<int64_t>());
}

net::Response Installer::apiOpenFolder() {
  platform::openPath(c_.config.installDir);
  return net::noContent();
}

platform::InstanceLock::Result Installer::lockFolder(std::string& error) {
  std::lock_guard lock(lockMutex_);
  folderLock_.reset();
  folderLock_.emplace();
  auto result = folderLock_->take(c_.config.installDir / kFolderLockFile, error);
  if (result != platform::InstanceLock::Result::taken) folderLock_.reset();
  return result;
}

void Installer::unlockFolder() {
  std::lock_guard lock(lockMutex_);
  folderLock_.reset();
}

net::Response Installer::apiPickInstallFolder() {
  std::string out = platform::showPicker(platform::PickKind::folder, texts::kPickInstallFolderTitle);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  net::Json reply = net::Json::object();
  reply["path"] = out;
  return net::writeJSON(reply);
}

net::Response Installer::apiInstallFolder(const net::Request& request) {
  net::Json j;
  std::string ignored;
  if (!net::decodeJSON(request.body, j, ignored) || !j.is_object() || !j.contains("path") || !j["path"].is_string())
    return net::textError(400, "bad request");
  const std::string chosen = j["path"].get<std::string>();
  if (chosen.find('\0') != std::string::npos) return net::textError(400, "bad request");
  if (gameRunning(c_.config, c_.status, true)) return net::textError(409, texts::kMoveWhileRunning);
  const fs::path current = c_.config.installDir;
  Target target = planTarget(c_.config.dataDir, current, chosen);
  if (!target.refusal.empty()) {
    c_.log.write("install folder: refused " + chosen + ": " + target.refusal);
    return net::textError(400, target.refusal);
  }
  bool busy = c_.status.update([](Progress& p, Coordination& k) {
    if (isBusy(p) || k.uninstalling || k.downloadRunning) return true;
    p.state = state::kMoving;
    p.done = 0;
    p.total = 0;
    p.file.clear();
    p.error.clear();
    p.errorKind.clear();
    p.note.clear();
    p.speed = 0;
    return false;
  });
  if (busy) return net::textError(409, "busy");

  if (target.adopt || !holdsFiles(current)) {
    // Nothing to carry over: the folder changes at once.
    std::string reason;
    std::string_view refusal;
    {
      std::lock_guard lock(lockMutex_);
      platform::InstanceLock there;
      platform::makeFolders(target.dir, reason);
      auto taken = there.take(target.dir / kFolderLockFile, reason);
      if (taken == platform::InstanceLock::Result::heldElsewhere) {
        refusal = texts::kFolderLocked;
      } else if (!recordInstallDir(c_.config.dataDir, target.dir, reason)) {
        refusal = texts::kFolderNotSaved;
      } else {
        folderLock_.reset();
        if (taken == platform::InstanceLock::Result::taken) folderLock_.emplace(std::move(there));
        c_.config.installDir.set(target.dir);
      }
    }
    c_.status.update([](Progress& p) { p.state = state::kIdle; });
    if (!refusal.empty()) {
      c_.log.write("install folder: not changed to " + platform::pathText(target.dir) + ": " + reason);
      return net::textError(refusal == texts::kFolderLocked ? 409 : 500, refusal);
    }
    // A folder of the launcher's own that is left with nothing in it goes.
    if (!target.adopt && current.filename() == kGameFolderName && !holdsFiles(current)) platform::removeTree(current);
    platform::recordInstallLocation(target.dir);
    c_.log.write("install folder: now " + platform::pathText(target.dir));
    return stateReply(c_.config, c_.status);
  }

  c_.log.write("move: start from " + platform::pathText(current) + " to " + platform::pathText(target.dir));
  net::Response reply = stateReply(c_.config, c_.status);
  c_.tasks.spawn([this, current, to = target.dir] { moveTask(current, to); });
  return reply;
}

void Installer::moveTask(fs::path from, fs::path to) {
  MoveOptions options = moveOptions;
  options.progress = [this](int64_t done, int64_t total, const std::string& file) {
    c_.status.update([&](Progress& p) {
      p.done = done;
      p.total = total;
      p.file = file;
    });
  };
  bool released = false;
  Error error = moveInstallation(c_.config.dataDir, from, to, options, [&] {
    std::lock_guard lock(lockMutex_);
    folderLock_.reset();
    released = true;
  });
  if (error.ok()) {
    c_.config.installDir.set(to);
    platform::recordInstallLocation(to);
  }
  std::string reason;
  if (error.ok() || released) {
    if (lockFolder(reason) != platform::InstanceLock::Result::taken)
      c_.log.write("move: no lock on " + platform::pathText(c_.config.installDir) + ": " + reason);
  }
  c_.log.write(error.ok() ? "move: done, now in " + platform::pathText(to) : "move: failed: " + error.technical());
  c_.status.update([&](Progress& p) {
    p.file.clear();
    p.speed = 0;
    if (error.ok()) {
      p.state = state::kIdle;
      p.done = p.total;
    } else {
      p.state = state::kError;
      p.error = std::string(error.kind() == ErrorKind::noSpace     ? texts::kMoveNoSpace
                            : error.kind() == ErrorKind::integrity ? texts::kMoveCheckFailed
                                                                   : texts::kMoveFailed);
    }
  });
}

}  // namespace tavu::install
