// The download: installs or updates the game so the install folder matches the service's release.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

inline constexpr size_t kBlobBuffer = 256 * 1024;

// Receives one blob into "<target>.part": counts and hashes the bytes as they arrive, writes them in
// 256 KiB pieces, and on finish() moves the verified file into place. Used by one thread.
class BlobWriter {
 public:
  BlobWriter(std::filesystem::path target, FileEntry entry);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Creates the target's folders and the part file anew, never through a link: an old part file or link
  // of that name is removed, and a folder on the way that is a link fails (unsafePath).
  Error begin(const std::filesystem::path& installDir);
  // Takes the next bytes. A blob longer than its entry's size fails (wrongSize) and its part file goes.
  Error write(const char* data, size_t size);
  // After the whole body: the size and hash must match the entry (a mismatch removes the part file);
  // then the part file is flushed to the disk and replaces the target.
  Error finish();
  // After a failed transfer: what arrived is written out and stays in the part file.
  void abandon();

  int64_t received() const { return received_; }
  bool begun() const { return file_ != nullptr; }

 private:
  Error flush();
  Error diskError(const char* op, const std::filesystem::path& p) const;
  void discard();

  std::filesystem::path target_;
  std::filesystem::path part_;
  FileEntry entry_;
  std::FILE* file_ = nullptr;
  Sha256 hash_;
  std::vector<char> buffer_;
  int64_t received_ = 0;
};

// Fetches one blob into its part file while checking its size and SHA-256, then renames it into place.
// `progress` gets the bytes received so far in this attempt.
Error fetchBlob(const TaskContext& context, const FileEntry& entry, const std::function<void(int64_t)>& progress);

// The download task's work: check, fetch every needed file (5 attempts each), delete what the release
// does not name (without regard to letter case where the file system ignores it), make the folders'
// renames durable, write the local manifest last. A failure of one file carries its path as context.
Error download(const TaskContext& context);

}  // namespace tavu::install
