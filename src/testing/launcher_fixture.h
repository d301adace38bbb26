// An in-process launcher for handler tests: a fresh data folder, the service at a FakeService, and
// short timings. No socket is opened; tests call handlers directly or through Launcher::handle.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "host/launcher.h"
#include "platform/files.h"
#include "testing/support.h"

namespace tavu::testing {

inline std::filesystem::path freshFolder(const std::string& tag) {
  static std::mt19937_64 rng(std::random_device{}());
  auto p = std::filesystem::temp_directory_path() / ("tavu-test-" + tag + "-" + std::to_string(rng()));
  std::filesystem::create_directories(p);
  return p;
}

inline Timings fastTimings() {
  Timings t;
  t.manifestWaits = {Millis(1), Millis(1), Millis(1), Millis(1)};
  t.blobWaits = {Millis(1), Millis(1), Millis(1), Millis(1), Millis(1)};
  // No waiting for a service that is away: a failed download ends as an error, as these tests expect.
  // The tests of a download that carries on by itself set their own waits.
  t.reconnectWaits = {};
  t.manifestRequestLimit = Millis(2000);
  t.blobStallLimit = Millis(300);
  t.publishRequestLimit = Millis(5000);
  t.signinExpiry = Millis(200);
  t.watchdogTick = Millis(10);
  t.pingLimit = Millis(100);
  t.firstPingLimit = Millis(200);
  t.headerTimeout = Millis(300);
  return t;
}

struct LauncherFixture {
  // `releasePublicKey`: the PEM key the launcher requires releases to be signed with (empty: none);
  // `transfers`: the blob transfers run at once; `useChunks`: false fetches whole files only.
  explicit LauncherFixture(const std::string& serviceUrl, Timings timings = fastTimings(), uint16_t port = 47299,
                           std::string releasePublicKey = {}, int transfers = kParallelTransfers,
                           bool useChunks = true)
      : root(freshFolder("launcher")) {
    Config config = testConfig(root, serviceUrl, port, timings);
    config.releasePublicKey = std::move(releasePublicKey);
    config.transfers = transfers;
    config.useChunks = useChunks;
    launcher = std::make_unique<Launcher>(std::move(config), tree);
  }
  ~LauncherFixture() {
    launcher.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path installDir() const { return launcher->config.installDir; }

  std::filesystem::path root;
  EmbeddedTree tree;
  std::unique_ptr<Launcher> launcher;
};

}  // namespace tavu::testing
