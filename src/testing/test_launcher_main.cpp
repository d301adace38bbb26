// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, and the release key (a PEM public key file) from the
// optional second, so a test can point it at a service and a key of its own. Never shipped.
#include <cstdio>
#include <fstream>
#include <sstream>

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
  return tavu::runLauncher(argv[1], key, tavu::Timings{});
}
