// The download: installs or updates the game so the install folder matches the service's release.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

inline constexpr size_t kBlobBuffer = 256 * 1024;
// Blobs of at least this many bytes still to come are hashed and written beside the transfer, on a
// thread of their own; smaller ones on the transfer's thread.
inline constexpr int64_t kPipelineFrom = 2 << 20;
// A pipelined blob's written bytes are handed to the disk in steps of this size, and flushed beside the
// writes after each kFlushStep.
inline constexpr int64_t kWritebackStep = int64_t(8) << 20;
inline constexpr int64_t kFlushStep = int64_t(64) << 20;
// Small blobs are flushed and placed in batches of at most this many files or bytes.
inline constexpr size_t kBatchFiles = 256;
inline constexpr int64_t kBatchBytes = int64_t(32) << 20;
// Room kept free beside the download's own bytes.
inline constexpr int64_t kSpareBytes = int64_t(64) << 20;

// Receives one blob into "<target>.part": counts and hashes the bytes as they arrive, writes them in
// 256 KiB pieces, and on finish() moves the verified file into place. Used by one thread.
//
// A part file left by an earlier attempt (a crash, a pause, a failed transfer) is continued: prepare()
// hashes its bytes from the disk and offset() says where the rest starts; begin() then takes a reply
// that starts there (206), or starts over from the first byte (200).
class BlobWriter {
 public:
  BlobWriter(std::filesystem::path target, FileEntry entry);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Creates the target's folders, never through a link (a folder on the way that is a link fails,
  // unsafePath), and takes in the bytes of a part file of at most the entry's size that is already there.
  // A part file that is longer, a link or unreadable is removed, and the blob starts from its first byte.
  Error prepare(const std::filesystem::path& installDir);
  // Where the rest of the blob starts: the bytes of the part file that prepare() took in.
  int64_t offset() const { return offset_; }
  // Takes the reply's status and Content-Range. 200: the part file is created anew and the blob starts
  // over. 206 whose range starts at offset(): the part file is continued. Any other status fails with it
  // (a 206 for another range, or a 416, also removes the part file, so the next attempt starts over).
  Error begin(int status, const std::string& contentRange);
  // A part file that already holds the whole blob: opens it, for finish().
  Error adoptWhole();
  // Creates the part file anew, for a blob that comes from elsewhere (a copy of a file in place).
  Error start(const std::filesystem::path& installDir);
  // Takes the next bytes. A blob longer than its entry's size fails (wrongSize) and its part file goes.
  Error write(const char* data, size_t size);
  // After the whole body: the size and hash must match the entry (a mismatch removes the part file);
  // then the part file is flushed to the disk and replaces the target.
  Error finish();
  // finish() without the flush and the rename: the verified part file stays closed beside the target,
  // for a caller that flushes many of them at once before it moves them into place (placePart()).
  Error seal();
  // After a failed transfer: what arrived is written out and stays in the part file.
  void abandon();

  int64_t received() const { return received_; }
  bool begun() const { return file_ != nullptr; }

 private:
  class Pipeline;
  Error flush();
  Error close(bool flushToDisk);
  Error pipelineError() const;
  Error diskError(const char* op, const std::filesystem::path& p) const;
  void discard();
  Error checkFolders(const std::filesystem::path& installDir);

  std::filesystem::path target_;
  std::filesystem::path part_;
  FileEntry entry_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Sha256> hash_ = std::make_unique<Sha256>();
  std::vector<char> buffer_;
  int64_t received_ = 0;  // bytes of the blob so far, those of a continued part file included
  int64_t offset_ = 0;
  std::unique_ptr<Pipeline> pipeline_;
};

// Fetches one blob into its part file while checking its size and SHA-256, then renames it into place.
// A part file already there is continued with a range request. `progress` gets the bytes of the blob
// held so far (a continued part file's included). Every transfer draws from the status' throttle; when
// the status' halt flag turns true the transfer stops (paused), keeping its part file.
// With `leaveSealed`, the verified part file is left closed beside the target, unflushed (seal()), for
// the caller to flush and place.
Error fetchBlob(const TaskContext& context, const FileEntry& entry, const std::function<void(int64_t)>& progress,
                bool leaveSealed = false);

// Moves the sealed part file of `target` into place, replacing the target.
Error placePart(const std::filesystem::path& target);

// The bytes of the part files that `files` already have in the install folder (each counted up to its
// entry's size).
int64_t partBytes(const std::filesystem::path& installDir, const std::vector<const FileEntry*>& files);

// The download task's work: check; make sure the volume has room; fetch the needed files, up to
// Config.transfers at once (5 attempts each, continuing part files), a blob named by several paths
// once; delete what the release does not name (without regard to letter case where the file system
// ignores it); make the folders' renames durable; write the local manifest last. A failure of one file
// carries its path as context; of several, the first in the manifest's order reports. The status' halt
// flag ends it early with ErrorKind::paused.
Error download(const TaskContext& context);

}  // namespace tavu::install
