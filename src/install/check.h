// The update check: the service's current manifest against the install folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

inline constexpr size_t kManifestLimit = 8 * 1024 * 1024;

// Fetches one manifest by GET: 4 attempts, each limited by Timings.manifestRequestLimit, with the waits
// of Timings.manifestWaits after failed attempts (also after the last). A 404 ends at once (notPublished);
// another status fails the attempt (httpStatus); a 200 body is read up to 8 MiB and decoded, and a
// decoding failure ends at once (badManifest).
Error getJSON(platform::HttpClient& http, const Timings& timings, const std::string& url, Manifest& out);

struct Needed {
  std::vector<FileEntry> files;  // in the manifest's order
  int64_t bytes = 0;
};

// The entries of `m` that the install folder lacks: missing, another size, or another hash recorded in
// the local manifest. Reads no file content; never fails.
Needed needed(const std::filesystem::path& installDir, const Manifest& m);

// Fetches the service's manifest, works out what is needed, and stores the manifest and the figures
// (remoteVersion, needBytes, needFiles, checked) under the status lock. State and error are the caller's.
Error check(const TaskContext& context);

}  // namespace tavu::install
