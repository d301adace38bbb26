// Chunked updates: a file whose manifest entry names a chunk list is built from the chunks the disk
// already holds — the old version of the file, any other installed file — and byte ranges of its
// whole-file blob for the rest (common/chunk_plan.h, common/chunk_assembly.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunk_plan.h"
#include "common/chunking.h"
#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"
#include "install/fetch_blob.h"

namespace tavu::install {

// The chunk folder of an install folder, and the list of the file of content `sha256` in it. A list is
// named by its file's content, so a list cut here from a file and one fetched for it are the same bytes.
std::filesystem::path chunkFolder(const std::filesystem::path& installDir);
std::filesystem::path chunkListPath(const std::filesystem::path& installDir, std::string_view sha256);

// The installed files an update reads chunks from, shared by its transfers. Windows cannot rename a file
// over one that is open, and a file may be read as a source of another while its own new version is
// placed: retire() waits, before a file is placed, until no transfer holds it open, and from then on it is
// read no more (chunks it held are fetched instead). A transfer that holds a retiring file closes it at its
// next read, range or piece of a reply.
class SourceGate {
 public:
  explicit SourceGate(const std::vector<std::filesystem::path>& files);
  SourceGate(const SourceGate&) = delete;
  SourceGate& operator=(const SourceGate&) = delete;

  // A reader's hold on source `source`, before it opens it; false once the source retires.
  bool hold(uint32_t source);
  // The hold ends: the reader has closed the file.
  void release(uint32_t source);
  // Whether a retire() waits on any source, and on this one: its readers close it at once.
  bool anyWanted() const { return wanted_.load() > 0; }
  bool wanted(uint32_t source) const;
  // Retires the source at `target` (nothing when it is none): waits until no reader holds it, or until
  // `halt` turns true. Called by a reader that holds no source.
  void retire(const std::filesystem::path& target, const std::atomic<bool>& halt);

 private:
  enum class State : uint8_t { open, wanted, retired };
  // Paths are compared folded: a release may change only the letter case of a name, and on Windows it is
  // still the same file.
  static std::string key(const std::filesystem::path& file);
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, uint32_t> byPath_;
  std::vector<int> readers_;
  std::vector<State> state_;
  std::atomic<int> wanted_{0};
};

// The chunks the install folder holds: every file of `installed` (path, size, hash) of at least
// chunking::kChunkThreshold bytes that is there with its size, by its list in the chunk folder — or, for a
// file without one (installed before chunk lists, or its list lost), cut from the file now and kept there,
// so it is cut once. Sources are numbered in the order of `files`.
struct LocalChunks {
  std::vector<std::filesystem::path> files;
  chunking::ChunkIndex index;
  std::unique_ptr<SourceGate> gate;  // over `files`, made by indexLocalChunks
};
// With `cutMissing` false, a file without a kept list is left out instead of cut.
void indexLocalChunks(const std::filesystem::path& installDir, const std::vector<FileEntry>& installed,
                      LocalChunks& out, const std::atomic<bool>& halt, bool cutMissing = true);

// What an update would fetch of `files` (entries of the release the check fetched): a file with a chunk
// list counts the chunks that the installed files' kept lists lack (its list is fetched, checked and kept);
// any other file, or one whose list cannot be had, counts whole. Cuts no file: an installed file without a
// kept list counts as holding no chunks, so the figure is never below what the update fetches.
int64_t bytesToFetch(const TaskContext& context, const std::vector<const FileEntry*>& files);

// Removes the lists in the chunk folder of files that `release` does not name (by content); the folder goes
// when no list is left.
void pruneChunkLists(const std::filesystem::path& installDir, const Manifest& release);

// Fetches `entry`'s chunk list (GET /game/blob/<entry.chunks>) and checks it before any byte of the file is
// fetched: its hash must be the entry's "chunks", and it must be a sound list for the entry's size. A list
// that is not is a bad release (badRelease, with the reason). A sound list is kept in the chunk folder.
Error fetchChunkList(const TaskContext& context, const FileEntry& entry, std::vector<chunking::Chunk>& list);

// Bytes of a chunked update: fetched over the network, and taken from the disk.
struct ChunkTally {
  std::atomic<int64_t> fetched{0};
  std::atomic<int64_t> reused{0};
};

// Builds `entry`'s file in its part file from `local` and byte ranges of its blob, like fetchBlob (the same
// part file, progress, throttle, halt, `leaveSealed` and `watch`). A part file left by an earlier attempt
// holds the first bytes of the file (chunks are written in order): its whole chunks that match are kept.
// `whole` turns true when the file must be fetched whole instead — the server answered a range with 200,
// or the chunks do not make the file — and the part file then holds only checked bytes of the file's
// start, which fetchBlob continues. `beforePlace` runs just before the new file replaces the old one (as
// for fetchBlob), with every source of this assembly closed.
Error fetchChunked(const TaskContext& context, const FileEntry& entry, const std::vector<chunking::Chunk>& list,
                   const LocalChunks& local, const std::function<void(int64_t)>& progress, bool leaveSealed,
                   TransferWatch::Slot* watch, bool& whole, ChunkTally& tally,
                   const std::function<void()>& beforePlace = {});

}  // namespace tavu::install
