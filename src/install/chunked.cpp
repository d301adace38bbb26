#include "install/chunked.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>

#include "common/chunk_assembly.h"
#include "common/chunk_list.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "core/transport.h"
#include "install/blob_writer.h"
#include "install/check.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"

namespace tavu::install {

namespace fs = std::filesystem;
using chunking::Chunk;

fs::path chunkFolder(const fs::path& installDir) { return installDir / std::string(kChunkFolder); }

fs::path chunkListPath(const fs::path& installDir, std::string_view sha256) {
  return chunkFolder(installDir) / (std::string(sha256) + ".list");
}

namespace {

// Keeps a list in the chunk folder (a real folder: a link planted there goes); a failure only costs a cut.
void keepList(const fs::path& installDir, std::string_view sha256, const std::string& blob) {
  const fs::path folder = chunkFolder(installDir);
  std::string reason;
  if (platform::isLink(folder)) platform::removeFile(folder, reason);
  if (platform::makeFolders(folder, reason)) platform::writeFileAtomic(chunkListPath(installDir, sha256), blob, 0644, reason);
}

// Cuts the file at `path` of `size` bytes; false when it cannot be read whole or the halt flag turns true.
bool cutFile(const fs::path& path, int64_t size, std::vector<Chunk>& out, const std::atomic<bool>& halt) {
  std::string reason;
  std::FILE* f = platform::openForReading(path, reason);
  if (!f) return false;
  chunking::Chunker chunker(chunking::currentParams());
  std::vector<char> buffer(1 << 20);
  int64_t read = 0;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) {
    chunker.update(buffer.data(), n);
    read += int64_t(n);
    if (halt) break;
  }
  const bool ok = !std::ferror(f) && !halt && read == size;
  std::fclose(f);
  if (!ok) return false;
  chunker.finish();
  out = chunker.takeChunks();
  return true;
}

}  // namespace

SourceGate::SourceGate(const std::vector<fs::path>& files) : readers_(files.size()), state_(files.size()) {
  for (size_t i = 0; i < files.size(); i++) byPath_.emplace(key(files[i]), uint32_t(i));
}

std::string SourceGate::key(const fs::path& file) { return foldCase(platform::pathText(file)); }

bool SourceGate::hold(uint32_t source) {
  std::lock_guard lock(mutex_);
  if (source >= state_.size() || state_[source] != State::open) return false;
  readers_[source]++;
  return true;
}

void SourceGate::release(uint32_t source) {
  {
    std::lock_guard lock(mutex_);
    if (source >= readers_.size() || readers_[source] == 0) return;
    readers_[source]--;
  }
  released_.notify_all();
}

bool SourceGate::wanted(uint32_t source) const {
  std::lock_guard lock(mutex_);
  return source < state_.size() && state_[source] == State::wanted;
}

void SourceGate::retire(const fs::path& target, const std::atomic<bool>& halt) {
  std::unique_lock lock(mutex_);
  auto it = byPath_.find(key(target));
  if (it == byPath_.end() || state_[it->second] != State::open) return;
  const uint32_t source = it->second;
  state_[source] = State::wanted;
  wanted_++;
  while (readers_[source] > 0 && !halt) released_.wait_for(lock, std::chrono::milliseconds(50));
  state_[source] = State::retired;
  wanted_--;
}

void indexLocalChunks(const fs::path& installDir, const std::vector<FileEntry>& installed, LocalChunks& out,
                      const std::atomic<bool>& halt, bool cutMissing) {
  // One allocation for the whole index: a kept list's length gives its count, a file to be cut counts by
  // the average chunk.
  size_t expected = 0;
  for (const auto& f : installed) {
    if (f.size < chunking::kChunkThreshold) continue;
    std::error_code ec;
    const auto listBytes = fs::file_size(chunkListPath(installDir, f.sha256), ec);
    expected += !ec && listBytes > chunking::kListHeaderBytes
                    ? size_t((listBytes - chunking::kListHeaderBytes) / chunking::kListEntryBytes)
                    : size_t(f.size / chunking::currentParams().avgSize) + 1;
  }
  out.index.reserve(expected);
  for (const auto& f : installed) {
    if (halt) return;
    if (f.size < chunking::kChunkThreshold || unsafePath(f.path)) continue;
    const fs::path target = targetPath(installDir, f.path);
    std::error_code ec;
    if (platform::isLink(target) || int64_t(fs::file_size(target, ec)) != f.size || ec) continue;
    std::vector<Chunk> chunks;
    const fs::path listPath = chunkListPath(installDir, f.sha256);
    auto blob = platform::isLink(listPath) ? std::nullopt : platform::readFile(listPath);
    if (!blob || chunking::readChunkList(*blob, f.size, chunks) != chunking::ListFault::none) {
      if (!cutMissing) continue;
      // Cut here once; whether the file still holds these bytes is checked chunk by chunk when they are used.
      if (!cutFile(target, f.size, chunks, halt)) continue;
      keepList(installDir, f.sha256, chunking::chunkListBlob(chunking::kParamsId, chunks));
    }
    const uint32_t source = uint32_t(out.files.size());
    out.files.push_back(target);
    out.index.addFile(source, chunks);
  }
  out.index.seal();
  out.gate = std::make_unique<SourceGate>(out.files);
}

int64_t bytesToFetch(const TaskContext& c, const std::vector<const FileEntry*>& files) {
  int64_t total = 0;
  bool anyChunked = false;
  for (const FileEntry* f : files) {
    total += f->size;
    anyChunked = anyChunked || !f->chunks.empty();
  }
  if (!c.config.useChunks || !anyChunked) return total;
  LocalChunks local;
  std::vector<FileEntry> installed;
  if (auto record = localManifest(c.config.installDir)) installed = std::move(record->files);
  indexLocalChunks(c.config.installDir, installed, local, c.status.halt(), /*cutMissing=*/false);
  if (local.index.size() == 0) return total;
  for (const FileEntry* f : files) {
    if (f->chunks.empty() || c.status.halt()) continue;
    std::vector<Chunk> list;
    if (!fetchChunkList(c, *f, list).ok()) continue;
    total -= f->size - chunking::planChunks(list, local.index).fetchBytes;
  }
  return total;
}

void pruneChunkLists(const fs::path& installDir, const Manifest& release) {
  const fs::path folder = chunkFolder(installDir);
  std::error_code ec;
  if (platform::isLink(folder) || !fs::is_directory(folder, ec)) return;
  std::vector<std::string> keep;
  keep.reserve(release.files.size());
  for (const auto& f : release.files)
    if (f.size >= chunking::kChunkThreshold) keep.push_back(f.sha256 + ".list");
  std::sort(keep.begin(), keep.end());
  std::vector<fs::path> stale;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (!std::binary_search(keep.begin(), keep.end(), platform::pathText(it->path().filename())))
      stale.push_back(it->path());
  std::string reason;
  for (const auto& p : stale) platform::removeFile(p, reason);
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

Error fetchChunkList(const TaskContext& c, const FileEntry& entry, std::vector<Chunk>& list) {
  // The longest sound list for the entry's size, and a byte more to tell a longer one.
  const size_t limit = chunking::kListHeaderBytes +
                       chunking::kListEntryBytes * size_t(chunking::maxChunkCount(chunking::currentParams(), entry.size)) + 1;
  std::string blob;
  bool cut = false;
  if (Error e = getDocument(c.http, c.config.timings, c.config.serviceUrl + "/game/blob/" + entry.chunks, limit, blob,
                            cut, &c.status.halt());
      !e.ok())
    return e.kind() == ErrorKind::notPublished ? Error(ErrorKind::badRelease, "chunk list missing", entry.path) : e;
  const chunking::ListBlobCheck check = chunking::checkListBlob(blob, entry.chunks, entry.size, list);
  if (!check.hashMatches) return Error(ErrorKind::badRelease, "chunk list does not match its hash", entry.path);
  if (!check.ok()) return Error(ErrorKind::badRelease, chunking::faultText(check.fault), entry.path);
  keepList(c.config.installDir, entry.sha256, blob);
  return Error();
}

namespace {

bool seekTo(std::FILE* f, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

// The sources of one assembly: the local files, each opened when first read and kept open (so that it can
// still be replaced, platform::openForReading), and the part file while it is read back.
class SourceFiles {
 public:
  SourceFiles(const LocalChunks& local, fs::path part) : local_(local), part_(std::move(part)) {}
  ~SourceFiles() { closeAll(); }
  // Closes every file this assembly has open. Windows cannot rename a file over one that is still open, so
  // the sources (the file's own old version among them) are closed before the new file is placed.
  void closeAll() {
    for (auto& [source, f] : open_) close(source, f);
    open_.clear();
    closePart();
  }
  // Closes the sources that another transfer is about to replace (SourceGate::retire); they are read no
  // more.
  void closeWanted() {
    if (!local_.gate || !local_.gate->anyWanted()) return;
    for (auto& [source, f] : open_)
      if (f && local_.gate->wanted(source)) close(source, f);
  }
  void closePart() {
    if (partFile_) std::fclose(partFile_);
    partFile_ = nullptr;
    partReadable_ = false;
  }
  bool read(uint32_t source, int64_t offset, void* buffer, size_t size) {
    std::FILE* f = nullptr;
    if (source == chunking::kSelfSource) {
      // The part file is read back only while it is continued; once the writer has it, a repeated chunk
      // is fetched instead.
      if (!partReadable_) return false;
      if (!partFile_) {
        std::string reason;
        partFile_ = platform::openForReading(part_, reason);
      }
      f = partFile_;
    } else {
      if (source >= local_.files.size()) return false;
      closeWanted();
      auto it = open_.find(source);
      if (it == open_.end()) {
        // A few sources open at once are enough: chunks of one file mostly come from one or two others.
        if (open_.size() >= 8) {
          for (auto& [s, g] : open_) close(s, g);
          open_.clear();
        }
        // A source that is being replaced, or failed to open, stays closed: its chunks are fetched.
        std::FILE* opened = nullptr;
        if (!local_.gate || local_.gate->hold(source)) {
          std::string reason;
          opened = platform::openForReading(local_.files[source], reason);
          if (!opened && local_.gate) local_.gate->release(source);
        }
        it = open_.emplace(source, opened).first;
      }
      f = it->second;
    }
    return f && seekTo(f, offset) && std::fread(buffer, 1, size, f) == size;
  }

 private:
  // Closes one source and ends its hold; the entry stays, closed, so the source is not opened again.
  void close(uint32_t source, std::FILE*& f) {
    if (!f) return;
    std::fclose(f);
    f = nullptr;
    if (local_.gate) local_.gate->release(source);
  }

  const LocalChunks& local_;
  fs::path part_;
  std::map<uint32_t, std::FILE*> open_;
  std::FILE* partFile_ = nullptr;
  bool partReadable_ = true;
};

// The bytes of the part file of `entry` that may be a start of it: 0 when there is none or it is not a
// plain file of at most the entry's size.
int64_t partStart(const fs::path& part, const FileEntry& entry) {
  std::error_code ec;
  auto st = fs::symlink_status(part, ec);
  if (ec || !fs::is_regular_file(st)) return 0;
  auto size = int64_t(fs::file_size(part, ec));
  return (ec || size > entry.size) ? 0 : size;
}

}  // namespace

Error fetchChunked(const TaskContext& c, const FileEntry& entry, const std::vector<Chunk>& list,
                   const LocalChunks& local, const std::function<void(int64_t)>& progress, bool leaveSealed,
                   TransferWatch::Slot* watch, bool& whole, ChunkTally& tally,
                   const std::function<void()>& beforePlace) {
  using Status = chunking::ChunkAssembler::Status;
  whole = false;
  const fs::path& dir = c.config.installDir;
  const fs::path part = partPath(dir, entry);
  const std::atomic<bool>& halt = c.status.halt();
  if (halt) return Error(ErrorKind::paused);

  SourceFiles sources(local, part);
  std::unique_ptr<BlobWriter> writer;
  Error writeError;
  chunking::ChunkAssembler::Io io;
  io.read = [&](uint32_t source, int64_t offset, void* buffer, size_t size) {
    return sources.read(source, offset, buffer, size);
  };
  io.append = [&](const void* data, size_t size) {
    writeError = writer ? writer->write(static_cast<const char*>(data), size) : Error(ErrorKind::disk, "no part file");
    return writeError.ok();
  };
  chunking::ChunkAssembler assembler(list, chunking::planChunks(list, local.index), entry.sha256, io);

  // A part file from an earlier attempt: its whole chunks that match stay, the rest is cut off.
  if (const int64_t have = partStart(part, entry); have > 0) {
    const int64_t kept = assembler.resume(have);
    sources.closePart();
    std::error_code ec;
    if (kept < have) fs::resize_file(part, uint64_t(kept), ec);
    if (ec) return Error(ErrorKind::disk, "truncate " + platform::pathText(part) + ": " + ec.message());
  }
  sources.closePart();

  writer = std::make_unique<BlobWriter>(dir, entry);
  if (Error e = writer->prepare(); !e.ok()) return e;
  if (writer->offset() != assembler.written()) {
    // The part file changed under us: start it over.
    std::string reason;
    platform::removeFile(part, reason);
    return Error(ErrorKind::integrity, "the part file changed on the disk");
  }
  if (Error e = writer->offset() > 0 ? writer->begin(206, "bytes " + std::to_string(writer->offset()) + "-")
                                     : writer->start();
      !e.ok())
    return e;
  progress(writer->received());
  const int64_t fetchedBefore = assembler.fetched(), reusedBefore = assembler.reused();
  auto tallyUp = [&] {
    tally.fetched += assembler.fetched() - fetchedBefore;
    tally.reused += assembler.reused() - reusedBefore;
  };

  for (;;) {
    if (halt) {
      writer->abandon();
      tallyUp();
      return Error(ErrorKind::paused);
    }
    chunking::ByteRange need;
    const Status status = assembler.advance(need);
    progress(writer->received());
    if (status == Status::done) break;
    if (status == Status::ioError) {
      writer->abandon();
      tallyUp();
      return writeError.ok() ? Error(ErrorKind::disk, "write " + platform::pathText(part)) : writeError;
    }
    if (status != Status::need) {
      // The chunks do not make the file (a list of other content), or the server keeps sending other
      // bytes: the file comes whole, from the checked bytes written so far.
      writer->abandon();
      tallyUp();
      c.log.write("download: " + entry.path + ": chunks do not make the file, fetching it whole");
      whole = true;
      return Error();
    }

    // One range of the blob. A source another transfer is about to replace is closed first.
    sources.closeWanted();
    const int64_t before = assembler.written();
    bool mismatch = false;
    Error stop;
    platform::BodySink sink;
    const std::string expected = "bytes " + std::to_string(need.offset) + "-" + std::to_string(need.offset + need.length - 1) + "/";
    sink.begin = [&](int s) {
      if (s == 200) {
        whole = true;  // ranges are not served: one whole-file fetch instead, never one per range
        sink.stopped = "range answered with the whole blob";
        return false;
      }
      if (s != 206 || sink.contentRange.rfind(expected, 0) != 0) {
        stop = s == 206 ? Error(ErrorKind::integrity, "another range: " + sink.contentRange) : Error::http(s);
        sink.stopped = stop.detail();
        return false;
      }
      return true;
    };
    sink.write = [&](const char* data, size_t size) {
      if (!c.status.throttle().take(int64_t(size), &halt) || halt) {
        stop = Error(ErrorKind::paused);
        sink.stopped = "paused";
        return false;
      }
      sources.closeWanted();
      if (!assembler.take(data, size)) {
        if (!writeError.ok()) stop = writeError;
        else mismatch = true;  // a chunk that did not match, or bytes past the range: asked for again
        sink.stopped = "chunk does not match";
        return false;
      }
      progress(writer->received());
      return true;
    };
    platform::HttpRequest req;
    req.url = c.config.serviceUrl + "/game/blob/" + entry.sha256;
    req.stallLimit = c.config.timings.blobStallLimit;
    if (watch) watch->reset();
    req.cancel = watch ? &watch->cancel : &halt;
    req.headers.push_back(
        {"Range", "bytes=" + std::to_string(need.offset) + "-" + std::to_string(need.offset + need.length - 1)});
    std::string transport;
    platform::NetFailure failure = platform::NetFailure::none;
    int httpStatus = 0;
    const bool ok = c.http.send(req, httpStatus, &sink, transport, &failure);
    if (whole) {
      writer->abandon();
      tallyUp();
      c.log.write("download: " + entry.path + ": a range was answered with the whole blob, fetching it whole");
      return Error();
    }
    if (!stop.ok() || halt) {
      writer->abandon();
      tallyUp();
      return halt ? Error(ErrorKind::paused) : stop;
    }
    if (mismatch) continue;  // the assembler asks for the chunk again (a few times at most)
    if (assembler.written() == before) {
      // Nothing came that could be used: the attempt fails, and the next one continues the part file.
      writer->abandon();
      tallyUp();
      return ok ? Error(ErrorKind::connection, "a range reply without its bytes") : transportError(failure, transport);
    }
    // A reply that ended early but brought chunks: the next range starts after them.
  }
  tallyUp();
  sources.closeAll();
  return leaveSealed ? writer->seal() : writer->finish(beforePlace);
}

}  // namespace tavu::install
