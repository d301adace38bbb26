// The swap: the running executable goes aside, the staged one takes its name, the old launcher frees its
// port and the data-folder lock and starts the new one on the same port, then stays until the new one
// answers /api/state with its version. A new launcher that ends, or does not answer within
// Timings.swapLimit, is ended; the old executable is put back and started again, and the failure is kept
// in the data folder for the page and the log.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/state.h"
#include "core/texts.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "update/self_update.h"
#include "update/system.h"

namespace tavu::update {

namespace fs = std::filesystem;

namespace {

// The version the launcher on `port` reports, "" while it does not answer.
std::string answeringVersion(platform::HttpClient& http, uint16_t port) {
  platform::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/state";
  req.timeout = std::chrono::milliseconds(2000);
  int status = 0;
  std::string body, error;
  platform::BodySink sink;
  sink.write = [&](const char* data, size_t size) {
    body.append(data, size);
    return body.size() < (1 << 20);
  };
  if (!http.send(req, status, &sink, error) || status != 200) return {};
  net::Json j;
  std::string version;
  if (!net::decodeJSON(body, j, error) || !j.is_object() || !net::readField(j, "launcherVersion", version, error))
    return {};
  return version;
}

[[noreturn]] void endProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

net::Response SelfUpdate::apiRestart(const net::Request&) {
  if (!c_.status.launcherUpdate().ready) return net::textError(409, texts::kLauncherNoUpdate);
  const Progress p = c_.status.snapshot();
  const bool downloading = c_.status.update([](Progress&, Coordination& k) { return k.downloadRunning || k.uninstalling; });
  if (isBusy(p) || downloading || gameRunning(c_.config, c_.status, true))
    return net::textError(409, texts::kLauncherRestartBusy);
  if (swapping_.exchange(true)) return net::textError(409, texts::kLauncherRestartBusy);
  c_.log.write("launcher update: restart asked for");
  // The reply leaves before the server stops.
  std::thread([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    swapAndSupervise(false);
    swapping_ = false;
  }).detach();
  return stateReply(c_.config, c_.status);
}

void SelfUpdate::swapAtStart() {
  if (!c_.config.selfUpdate || c_.config.program.empty() || !fs::exists(stagingDir())) return;
  Description d;
  std::string reason;
  if (!stagedReady(d, reason)) {
    c_.log.write("launcher update: staged update not used: " + reason);
    removeStaged();
    return;
  }
  if (d.version == failedVersion()) {
    removeStaged();
    return;
  }
  if (gameRunning(c_.config, c_.status, true)) {
    // The game of an earlier launcher runs: the update waits for the page's restart.
    setState(d.version, true, "", "");
    return;
  }
  swapping_ = true;
  swapAndSupervise(true);
  swapping_ = false;
}

void SelfUpdate::removeOldAfter(int64_t from) {
  const fs::path old = oldProgram();
  if (c_.config.program.empty()) return;
  std::thread([old, from, &log = c_.log] {
    if (from != 0 && !waitForExit(from, std::chrono::hours(1))) return;
    std::string error;
    // Windows may hold the image file a moment after its process has ended.
    for (int i = 0; i < 50 && platform::statOK(old); i++) {
      if (platform::removeFile(old, error)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (platform::statOK(old)) log.write("launcher update: cannot remove " + platform::pathText(old) + ": " + error);
  }).detach();
}

void SelfUpdate::swapAndSupervise(bool atStart) {
  Description d;
  std::string reason, error;
  if (!stagedReady(d, reason)) {
    c_.log.write("launcher update: no swap: " + reason);
    removeStaged();
    setState("", false, std::string(texts::kLauncherUpdateFailed), "");
    return;
  }
  const fs::path program = c_.config.program, old = oldProgram(), staged = stagedProgram();
  // The last moment to refuse: nothing has changed yet.
  const bool busy = c_.status.update([](Progress& p, Coordination& k) { return isBusy(p) || k.downloadRunning || k.uninstalling; });
  if (busy || gameRunning(c_.config, c_.status, true)) {
    c_.log.write("launcher update: no swap: a download, a publish or the game runs");
    return;
  }
  platform::removeFile(old, error);  // an earlier swap's leftover
  if (!platform::replaceFile(program, old, error)) {
    c_.log.write("launcher update: no swap: cannot move the running executable aside: " + error);
    setState("", false, std::string(texts::kLauncherUpdateFailed), "");
    return;
  }
  if (!platform::replaceFile(staged, program, error)) {
    std::string ignored;
    platform::replaceFile(old, program, ignored);
    c_.log.write("launcher update: no swap: cannot place the new executable: " + error);
    setState("", false, std::string(texts::kLauncherUpdateFailed), "");
    return;
  }
  platform::prepareExecutable(program);
  removeStaged();  // the description has been read; the new launcher finds nothing to swap at its start
  c_.log.write(std::string("launcher update: swapped ") + (atStart ? "at start" : "on restart") + ", starting " +
               d.version + " on port " + std::to_string(c_.config.port));

  // Port, lock and port file go to the new launcher.
  if (release_) release_();
  const std::vector<std::pair<std::string, std::string>> env{
      {kSwapPortVar, std::to_string(c_.config.port)},
      {kSwapFromVar, std::to_string(ownProcessId())},
      {kSwapWindowVar, atStart ? "1" : "0"}};
  Child child;
  if (!child.start(program, c_.config.programArgs, env, error)) rollBack(d, "the new launcher cannot start: " + error);
  const auto end = std::chrono::steady_clock::now() + c_.config.timings.swapLimit;
  for (;;) {
    if (!child.running()) rollBack(d, "the new launcher ended with code " + std::to_string(child.exitCode()));
    const std::string answer = answeringVersion(c_.http, c_.config.port);
    if (answer == d.version) break;
    if (!answer.empty()) {
      child.kill();
      rollBack(d, "the new launcher reports version " + answer);
    }
    if (std::chrono::steady_clock::now() >= end) {
      child.kill();
      rollBack(d, "the new launcher did not answer within " +
                      std::to_string(c_.config.timings.swapLimit.count() / 1000) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!setUninstallVersion(d.version, error)) c_.log.write("launcher update: uninstall entry: " + error);
  platform::removeFile(c_.config.dataDir / kFailedFile, error);
  removeStaged();
  c_.log.write("launcher update: " + d.version + " answers; the old launcher ends");
  endProcess();
}

void SelfUpdate::rollBack(const Description& d, const std::string& reason) {
  std::string error;
  c_.log.write("launcher update: " + d.version + " failed: " + reason + "; putting the old launcher back");
  if (!platform::replaceFile(oldProgram(), c_.config.program, error))
    c_.log.write("launcher update: cannot put the old executable back: " + error);
  removeStaged();
  net::Json failed = net::Json::object();
  failed["version"] = d.version;
  failed["reason"] = reason;
  platform::writeFileAtomic(c_.config.dataDir / kFailedFile, net::encodeJSON(failed).value_or("{}"), 0644, error);
  // The old launcher again, on the same port, without a new window.
  Child again;
  if (!again.start(c_.config.program, c_.config.programArgs, {{kSwapPortVar, std::to_string(c_.config.port)}, {kSwapFromVar, "0"}, {kSwapWindowVar, "0"}}, error))
    c_.log.write("launcher update: cannot start the old launcher again: " + error);
  endProcess();
}

}  // namespace tavu::update
