// The update check: the service's current manifest against the install folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/manifest.h"

namespace tavu {
class Launcher;
}

namespace tavu::install {

// Fetches one manifest by GET: 4 attempts, each limited by Timings.manifestRequestLimit, with the waits
// of Timings.manifestWaits after failed attempts (also after the last). A 404 ends at once with
// "עוד לא פורסמה גרסה של המשחק"; another status fails the attempt with "HTTP %d"; a 200 body is read up to
// 8 MiB and decoded, and a decoding failure ends at once.
bool getJSON(Launcher& launcher, const std::string& url, Manifest& out, std::string& error);

struct Needed {
  std::vector<FileEntry> files;  // in the manifest's order
  int64_t bytes = 0;
};

// The entries of `m` that the install folder lacks: missing, another size, or another hash recorded in
// the local manifest. Reads no file content; never fails.
Needed needed(const std::filesystem::path& installDir, const Manifest& m);

// Fetches the service's manifest, works out what is needed, and stores the manifest and the figures
// (remoteVersion, needBytes, needFiles, checked) under the status lock. State and error are the caller's.
bool check(Launcher& launcher, std::string& error);

inline constexpr size_t kManifestLimit = 8 * 1024 * 1024;

}  // namespace tavu::install
