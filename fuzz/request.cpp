// The launcher's request path in-process: a request built from the input as the server builds one
// (the target's path percent-decoded, the query split off, the body cut at the route's limit) goes
// through the guards and the route table of a launcher whose game service cannot be reached.
//
// Input: "METHOD TARGET" on the first line, then "Name: value" header lines up to an empty line, then
// the body. Routes that start a process, a picker or a browser, or read a folder the request names, are
// left out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz/check.h"
#include "host/launcher.h"
#include "platform/files.h"

namespace {

constexpr uint16_t kPort = 47299;

tavu::Launcher* launcher = nullptr;

void start() {
  static tavu::EmbeddedTree tree;
  tree.add("index.html", "<!doctype html><title>TAVU</title>");
  tree.add("app/main.js", "console.log('tavu');\n");
  auto root = std::filesystem::temp_directory_path() / ("tavu-fuzz-request-" + std::to_string(getpid()));
  tavu::Config c;
  c.dataDir = root / "TAVU";
  c.installDir = c.dataDir / "game";
  c.serviceUrl = "http://127.0.0.1:1";
  c.port = kPort;
  c.address = "http://" + c.host() + "/";
  c.timings.manifestWaits = {tavu::Millis(1), tavu::Millis(1), tavu::Millis(1), tavu::Millis(1)};
  c.timings.blobWaits = {tavu::Millis(1), tavu::Millis(1), tavu::Millis(1), tavu::Millis(1), tavu::Millis(1)};
  // A download against the unreachable service ends as an error instead of waiting for it to come back,
  // so that each input's task ends.
  c.timings.reconnectWaits = {};
  std::string error;
  tavu::platform::makeFolders(c.installDir, error);
  launcher = new tavu::Launcher(c, tree);  // lives as long as the process
}

bool leftOut(const std::string& path) {
  for (const char* p : {"/api/login", "/api/play", "/api/pick", "/api/open-folder", "/api/publish",
                        "/api/publish-launcher"})
    if (path == p) return true;
  return false;
}

std::string_view line(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view l = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view first = line(rest);
  size_t sp = first.find(' ');
  if (sp == std::string_view::npos) return 0;

  tavu::net::Request req;
  req.method = std::string(first.substr(0, sp));
  req.target = std::string(first.substr(sp + 1));
  std::string rawPath = req.target.substr(0, req.target.find('?'));
  if (!tavu::net::percentDecode(rawPath, req.path)) req.path = rawPath;
  if (leftOut(req.path)) return 0;
  if (auto q = req.target.find('?'); q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  while (!rest.empty()) {
    std::string_view h = line(rest);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.push_back({std::string(h.substr(0, colon)), std::string(value)});
  }
  size_t limit = launcher->bodyLimit(req.path);
  req.body = std::string(rest.substr(0, limit));
  req.bodyTooLarge = rest.size() > limit;

  tavu::net::Response r = launcher->handle(req);
  // A route may have started a background task (a check, a download against the unreachable service):
  // it ends before the next input, so inputs do not mix, and none is still running when the process
  // ends and the leak check looks at what is left.
  launcher->tasks.waitAll();
  FUZZ_CHECK(r.status >= 100 && r.status <= 599);
  // Whatever is served, no other site may frame it. A reply without content (the liveness ping's 204)
  // has nothing to frame.
  if (r.status < 400 && r.status != 204 && req.path.rfind("/api/", 0) != 0)
    FUZZ_CHECK(r.get("X-Frame-Options") == "DENY");
  return 0;
}
