// Verify and repair: every file that the local manifest names, and every file that an unfinished download
// has recorded in its journal, is hashed again; the files found damaged or missing are struck from the
// record that named them, so that the next check counts them as needed and the next download fetches
// exactly those.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

struct VerifyResult {
  std::vector<FileEntry> damaged;  // missing, another size or another hash; in the manifest's order
  int64_t bytes = 0;               // their sizes summed
};

// Hashes the files of `local` under the install folder on `threads` threads (at least 1). `progress`
// gets the bytes hashed so far and the path being hashed; it may be called from any of the threads, one
// call at a time.
VerifyResult verifyFiles(const std::filesystem::path& installDir, const Manifest& local, unsigned threads,
                         const std::function<void(int64_t done, const std::string& file)>& progress);

// The verify task's work: hashes the local manifest's files, and those that an unfinished download has
// recorded in its journal, with every core, reporting "done"/"total" in bytes and "file"; then rewrites
// the local manifest and the journal without the damaged files. Gives the damaged files.
Error verify(const TaskContext& context, VerifyResult& result);

}  // namespace tavu::install
