// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, so a test can point it at a service of its own.
// Never shipped.
#include <cstdio>

#include "host/startup.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavu-test-launcher <service base address>\n");
    return 2;
  }
  return tavu::runLauncher(argv[1], tavu::Timings{});
}
