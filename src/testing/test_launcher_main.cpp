// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, so a test can point it at a service of its own; a
// second argument sets the blob transfers run at once (benchmarks compare 1 with the default).
// Never shipped.
#include <cstdio>
#include <cstdlib>

#include "host/startup.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tavu-test-launcher <service base address> [transfers]\n");
    return 2;
  }
  int transfers = argc == 3 ? std::atoi(argv[2]) : tavu::kParallelTransfers;
  return tavu::runLauncher(argv[1], tavu::Timings{}, transfers < 1 ? 1 : transfers);
}
