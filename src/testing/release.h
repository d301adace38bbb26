// A release for tests: the manifest of some files given by content, and a fake service that publishes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/manifest.h"
#include "common/sha256.h"
#include "testing/fake_service.h"

namespace tavu::testing {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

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
