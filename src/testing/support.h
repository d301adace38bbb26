// Shared helpers of the launcher's tests: the start-up configuration of a test launcher, waiting for
// a background task to end, and reading and writing whole files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/status.h"
#include "platform/files.h"

namespace tavu::testing {

// A complete configuration with its data folder under `root` (the install folder is created), as
// start-up builds it for the given service and port.
inline Config testConfig(const std::filesystem::path& root, std::string serviceUrl, uint16_t port, Timings timings) {
  Config c;
  c.dataDir = root / "TAVU";
  c.installDir = c.dataDir / "game";
  c.serviceUrl = std::move(serviceUrl);
  c.port = port;
  c.address = "http://" + c.host() + "/";
  c.timings = timings;
  std::string error;
  platform::makeFolders(c.installDir, error);
  return c;
}

// Waits until the status record is no longer busy (a download or publish has ended) and gives it; a
// task that runs past `limit` fails the test.
inline Progress waitForTask(const Status& status, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    Progress p = status.snapshot();
    if (!isBusy(p)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "task did not end";
  return status.snapshot();
}

// The whole content of the file at `p`, or "<missing>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) { return platform::readFile(p).value_or("<missing>"); }

// Writes `data` as the whole content of the file at `p`, making its folders.
inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

}  // namespace tavu::testing
