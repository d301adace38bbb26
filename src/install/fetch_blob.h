// Fetching one blob of the release from the service into its part file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

// Fetches one blob into its part file while checking its size and SHA-256, then renames it into place.
// A part file already there is continued with a range request. `progress` gets the bytes of the blob
// held so far (a continued part file's included). Every transfer draws from the status' throttle; when
// the status' halt flag turns true the transfer stops (paused), keeping its part file.
// With `leaveSealed`, the verified part file is left closed beside the target, unflushed (seal()), for
// the caller to flush and place.
Error fetchBlob(const TaskContext& context, const FileEntry& entry, const std::function<void(int64_t)>& progress,
                bool leaveSealed = false);

// Makes `entry`'s file from `source`, a file of the same content already in place, through a part file
// like a fetched blob: checked, flushed, renamed.
Error copyInPlace(const TaskContext& context, const std::filesystem::path& source, const FileEntry& entry);

}  // namespace tavu::install
