// The launcher for process-level tests and benchmarks: the same start-up as the product, but the game
// service's address comes from the first argument, and the release key (a PEM public key file) from the
// optional second, so a test can point it at a service and a key of its own. Two variables serve tests
// and benchmarks: VLX_TEST_BLOB_WAIT_MS replaces the waits between a blob's failed attempts (a test of a
// failure that every attempt meets need not wait 25 s), and VLX_TEST_TRANSFERS sets the blob transfers
// run at once (benchmarks compare 1 with the default). Self-update tests use three more:
// VLX_TEST_LAUNCHER_CHECK_MS (the interval of the launcher update check) and
// VLX_TEST_SWAP_LIMIT_MS (how long a swap waits for the new launcher). A copy of this program with the line
// "\nVLX_TEST_LAUNCHER_VERSION=<version>\n" appended reports that version, so one build plays an old and a
// new launcher (and the copies differ in their hash); the line may be followed by an Authenticode signature
// added after it (the Wine tests sign such copies). Never shipped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/startup.h"
#include "update/system.h"

namespace {

uint32_t little(const char* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | uint8_t(p[i]);
  return v;
}

// Where the program's own bytes end: at a Windows executable's certificate table (its signature, the
// last thing in the file), else at the file's end.
std::streamoff contentEnd(std::ifstream& f, std::streamoff size) {
  char buf[8];
  auto at = [&](std::streamoff pos, int n) {
    f.clear();
    f.seekg(pos);
    return pos >= 0 && pos + n <= size && f.read(buf, n) ? little(buf, n) : 0u;
  };
  if (at(0, 2) != 0x5A4D) return size;  // "MZ"
  const std::streamoff pe = at(0x3c, 4);
  if (at(pe, 4) != 0x4550) return size;  // "PE\0\0"
  const std::streamoff optional = pe + 24;
  const uint32_t magic = at(optional, 2);
  const std::streamoff directories = optional + (magic == 0x20b ? 112 : magic == 0x10b ? 96 : -1);
  if (directories < optional) return size;
  const std::streamoff table = at(directories + 4 * 8, 4), length = at(directories + 4 * 8 + 4, 4);
  return table > 0 && length > 0 && table + length == size ? table : size;
}

}  // namespace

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
    const std::streamoff end = self ? contentEnd(self, self.tellg()) : 0;
    if (end > 72) {
      // The line, and up to 8 bytes of zeros a signature's alignment puts after it.
      std::string tail(72, '\0');
      self.clear();
      self.seekg(end - 72);
      self.read(tail.data(), 72);
      while (!tail.empty() && tail.back() == '\0') tail.pop_back();
      const std::string marker = "\nVLX_TEST_LAUNCHER_VERSION=";
      const size_t at = tail.rfind(marker);
      if (self && at != std::string::npos && tail.size() >= 72 - 8 && tail.back() == '\n')
        version = tail.substr(at + marker.size(), tail.size() - 1 - at - marker.size());
    }
  }
  return tavu::runLauncher(argv[1], key, timings, transfers, std::vector<std::string>(argv + 1, argv + argc), version);
}
