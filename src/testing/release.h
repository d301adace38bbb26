// A release for tests: the manifest of some files given by content, and a fake service that publishes it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/manifest.h"
#include "common/sha256.h"
#include "net/http.h"
#include "testing/fake_service.h"

namespace tavu::testing {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

// Bytes that differ from place to place, so a piece put at the wrong offset changes the hash; another
// seed gives other bytes.
inline std::string pattern(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// A POST to one of the launcher's routes, with `body`.
inline net::Request post(std::string body = "{}") {
  net::Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// Waits until `ready` holds, for at most `limit`.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The manifest of `files` (in the given order) with its total.
inline Manifest release(const std::string& version, const Files& files) {
  Manifest m;
  m.version = version;
  m.filesNull = false;
  for (const auto& [path, content] : files) {
    m.files.push_back({path, int64_t(content.size()), sha256Hex(content)});
    m.total += int64_t(content.size());
  }
  return m;
}

// Makes `svc` publish `m` as its current release and serve the contents of `files` as blobs.
inline void serve(FakeService& svc, const Manifest& m, const Files& files) {
  std::string json = manifestJSON(m);
  svc.on("GET /game/manifest.json", [json](const FakeRequest&) { return FakeReply{200, json, "application/json"}; });
  std::vector<std::string> contents;
  for (const auto& f : files) contents.push_back(f.second);
  svc.serveBlobs(contents);
}

}  // namespace tavu::testing
