// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, and the release key (a PEM public key file) from the
// optional second, so a test can point it at a service and a key of its own. Two variables serve tests
// and benchmarks: VLX_TEST_BLOB_WAIT_MS replaces the waits between a blob's failed attempts (a test of a
// failure that every attempt meets need not wait 25 s), and VLX_TEST_TRANSFERS sets the blob transfers
// run at once (benchmarks compare 1 with the default). Never shipped.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/startup.h"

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
  return tavu::runLauncher(argv[1], key, timings, transfers);
}
