// The download: installs or updates the game so the install folder matches the service's release.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/manifest.h"
#include "core/context.h"
#include "core/error.h"

namespace tavu::install {

// Small blobs are flushed and placed in batches of at most this many files or bytes.
inline constexpr size_t kBatchFiles = 256;
inline constexpr int64_t kBatchBytes = int64_t(32) << 20;
// "speed" is the rate of the bytes that arrived within this window.
inline constexpr std::chrono::milliseconds kSpeedWindow{3000};

// The download task's work: check; make sure the volume has room; fetch the needed files, up to
// Config.transfers at once (5 attempts each, continuing part files), a blob named by several paths
// once; delete what the release does not name (without regard to letter case where the file system
// ignores it); make the folders' renames durable; write the local manifest last. A failure of one file
// carries its path as context; of several, the first in the manifest's order reports. The status' halt
// flag ends it early with ErrorKind::paused.
Error download(const TaskContext& context);

// The download's clean-up: deletes every file under `installDir` that `release` does not name, at any
// depth, read-only ones too, except the local manifest and config.json; the staging folder is left
// alone. Where the file system ignores letter case, so does the comparison. A file that cannot be
// deleted stays.
void removeUnnamed(const std::filesystem::path& installDir, const Manifest& release);

}  // namespace tavu::install
