// One blob on its way to the disk: received into a part file beside its target, counted and hashed as
// it is written, then moved into place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "core/error.h"
#include "core/manifest.h"
#include "install/write_pipeline.h"

namespace tavu::install {

// Blobs of at least this many bytes still to come are hashed and written beside the transfer, on a
// thread of their own; smaller ones on the transfer's thread.
inline constexpr int64_t kPipelineFrom = 2 << 20;

// The part file that receives `entry`'s blob: in the staging folder, named by the entry's hash and size.
std::filesystem::path partPath(const std::filesystem::path& installDir, const FileEntry& entry);

// Receives one blob into its part file: counts and hashes the bytes as they arrive, writes them in
// 256 KiB pieces, and on finish() moves the verified file into place. Used by one thread.
//
// A part file left by an earlier attempt (a crash, a pause, a failed transfer) is continued: prepare()
// hashes its bytes from the disk and offset() says where the rest starts; begin() then takes a reply
// that starts there (206), or starts over from the first byte (200).
class BlobWriter {
 public:
  BlobWriter(const std::filesystem::path& installDir, FileEntry entry);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Creates the target's folders and the staging folder, never through a link (a folder on the way that
  // is a link fails, unsafePath), and takes in the bytes of a part file of at most the entry's size that is already there.
  // A part file that is longer, a link or unreadable is removed, and the blob starts from its first byte.
  Error prepare();
  // Where the rest of the blob starts: the bytes of the part file that prepare() took in.
  int64_t offset() const { return offset_; }
  // Takes the reply's status and Content-Range. 200: the part file is created anew and the blob starts
  // over. 206 whose range starts at offset(): the part file is continued. Any other status fails with it
  // (a 206 for another range, or a 416, also removes the part file, so the next attempt starts over).
  Error begin(int status, const std::string& contentRange);
  // A part file that already holds the whole blob: opens it, for finish().
  Error adoptWhole();
  // Creates the part file anew, for a blob that comes from elsewhere (a copy of a file in place).
  Error start();
  // Takes the next bytes. A blob longer than its entry's size fails (wrongSize) and its part file goes.
  Error write(const char* data, size_t size);
  // After the whole body: the size and hash must match the entry, and the part file on the disk must
  // hold what was hashed (a mismatch removes the part file); then the part file is flushed to the disk
  // and replaces the target; `beforePlace`, when given, runs just before the rename.
  Error finish(const std::function<void()>& beforePlace = {});
  // finish() without the flush and the rename: the verified part file stays closed beside the target,
  // for a caller that flushes many of them at once before it moves them into place (placePart()).
  Error seal();
  // After a failed transfer: what arrived is written out and stays in the part file.
  void abandon();

  int64_t received() const { return received_; }
  bool begun() const { return file_ != nullptr; }

 private:
  Error flush();
  Error close(bool flushToDisk);
  Error pipelineError() const;
  Error diskError(const char* op, const std::filesystem::path& p) const;
  void discard();
  Error checkFolders();
  bool asHashed() const;

  std::filesystem::path installDir_;
  std::filesystem::path target_;
  std::filesystem::path part_;
  FileEntry entry_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Sha256> hash_ = std::make_unique<Sha256>();
  std::vector<char> buffer_;
  int64_t received_ = 0;  // bytes of the blob so far, those of a continued part file included
  int64_t offset_ = 0;
  std::unique_ptr<WritePipeline> pipeline_;
};

// Moves the sealed part file `part` into place, replacing `target`.
Error placePart(const std::filesystem::path& part, const std::filesystem::path& target);

// The bytes of the part files that `files` already have in the install folder (each counted up to its
// entry's size).
int64_t partBytes(const std::filesystem::path& installDir, const std::vector<const FileEntry*>& files);

}  // namespace tavu::install
