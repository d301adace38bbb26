// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, and the release key (a PEM public key file) from the
// optional second, so a test can point it at a service and a key of its own. Two variables serve tests
// and benchmarks: VLX_TEST_BLOB_WAIT_MS replaces the waits between a blob's failed attempts (a test of a
// failure that every attempt meets need not wait 25 s), and VLX_TEST_TRANSFERS sets the blob transfers
// run at once (benchmarks compare 1 with the default). Self-update tests use three more:
// VLX_TEST_LAUNCHER_CHECK_MS (the interval of the launcher update check) and
// VLX_TEST_SWAP_LIMIT_MS (how long a swap waits for the new launcher). A copy of this program with the line
// "\nVLX_TEST_LAUNCHER_VERSION=<version>\n" appended reports that version, so one build plays an old and a
// new launcher (and the copies differ in their hash). Never shipped.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/startup.h"
#include "update/system.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tavu-test-launcher <service base address> [release public key file]\n");
    return 2;
  }
  std::string key;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    key = text.str();
    if (!in || key.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
  }
  tavu::Timings timings;
  if (const char* wait = std::getenv("VLX_TEST_BLOB_WAIT_MS")) {
    for (auto& w : timings.blobWaits) w = tavu::Millis(std::atoi(wait));
  }
  int transfers = tavu::kParallelTransfers;
  if (const char* n = std::getenv("VLX_TEST_TRANSFERS")) transfers = std::atoi(n) < 1 ? 1 : std::atoi(n);
  if (const char* ms = std::getenv("VLX_TEST_LAUNCHER_CHECK_MS")) timings.launcherCheck = tavu::Millis(std::atoll(ms));
  if (const char* ms = std::getenv("VLX_TEST_SWAP_LIMIT_MS")) timings.swapLimit = tavu::Millis(std::atoll(ms));
  std::string version = tavu::kLauncherVersion;
  {
    std::ifstream self(tavu::update::ownExecutable(), std::ios::binary);
    self.seekg(0, std::ios::end);
    const std::streamoff size = self.tellg();
    if (self && size > 64) {
      std::string tail(64, '\0');
      self.seekg(size - 64);
      self.read(tail.data(), 64);
      const std::string marker = "\nVLX_TEST_LAUNCHER_VERSION=";
      const size_t at = tail.rfind(marker);
      if (self && at != std::string::npos && tail.back() == '\n')
        version = tail.substr(at + marker.size(), tail.size() - 1 - at - marker.size());
    }
  }
  return tavu::runLauncher(argv[1], key, timings, transfers, std::vector<std::string>(argv + 1, argv + argc), version);
}
