// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, so a test can point it at a service of its own.
// VLX_TEST_BLOB_WAIT_MS, when set, replaces the waits between a blob's failed attempts (a test of a
// failure that every attempt meets need not wait 25 s). Never shipped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/startup.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavu-test-launcher <service base address>\n");
    return 2;
  }
  tavu::Timings timings;
  if (const char* wait = std::getenv("VLX_TEST_BLOB_WAIT_MS")) {
    for (auto& w : timings.blobWaits) w = tavu::Millis(std::atoi(wait));
  }
  return tavu::runLauncher(argv[1], timings);
}
