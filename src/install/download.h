// The download: installs or updates the game so the install folder matches the service's release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "install/manifest.h"

namespace tavu {
class Launcher;
}

namespace tavu::install {

inline constexpr size_t kBlobBuffer = 256 * 1024;

// Fetches one blob into "<target>.part" while checking its size and SHA-256, then renames it into
// place. `progress` gets the bytes received so far in this attempt.
bool fetchBlob(Launcher& launcher, const FileEntry& entry, const std::function<void(int64_t)>& progress,
               std::string& error);

// The download task's work: check, fetch every needed file (5 attempts each), delete what the release
// does not name, write the local manifest last.
bool download(Launcher& launcher, std::string& error);

}  // namespace tavu::install
