#include "install/download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "core/transport.h"
#include "install/check.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

BlobWriter::BlobWriter(fs::path target, FileEntry entry) : target_(std::move(target)), entry_(std::move(entry)) {
  part_ = target_;
  part_ += ".part";
}

// Hands a file's written bytes to the disk on a thread of its own, step by step, while the writes go on:
// each step is started and the one before it waited for, and every few steps the file is flushed. A large
// file then reaches the disk during its transfer, the flush before its rename has only the last part
// left, and the writing thread never waits for the disk unless it runs more than a few steps ahead.
class Flusher {
 public:
  explicit Flusher(std::FILE* file) : thread_([this, file] { run(file); }) {}
  ~Flusher() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The `length` bytes from `offset` are written; with `flush`, the file is flushed after their step.
  // Waits while kStepsAhead steps are still queued.
  void step(int64_t offset, int64_t length, bool flush) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return steps_.size() < kStepsAhead; });
    steps_.push_back({offset, length, flush});
    changed_.notify_all();
  }

 private:
  static constexpr size_t kStepsAhead = 2;
  struct Step {
    int64_t offset, length;
    bool flush;
  };

  void run(std::FILE* file) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !steps_.empty() || ending_; });
      // Once the writes end, the flush before the rename follows; steps left here would only add to it.
      if (ending_) return;
      Step s = steps_.front();
      lock.unlock();
      platform::startWriteback(file, s.offset, s.length);
      if (s.flush) platform::flushWritten(file);  // a failure shows again in the flush before the rename
      lock.lock();
      steps_.pop_front();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

// Hashes and writes the pieces of one blob on a thread of its own, in order, so that receiving goes on
// beside them: the transfer and the hash each get a core. At most two pieces wait, so memory stays at a
// few pieces per blob.
class BlobWriter::Pipeline {
 public:
  // `start`: where in the file the first piece goes.
  Pipeline(std::FILE* file, Sha256* hash, int64_t start)
      : thread_([this, file, hash, start] { run(file, hash, start); }) {}
  ~Pipeline() { close(); }

  // Hands a full piece over and gives `buffer` back empty, for the next one. Waits while two pieces are
  // queued. False once a write has failed.
  bool push(std::vector<char>& buffer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < 2 || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(buffer));
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buffer = std::vector<char>();
      buffer.reserve(kBlobBuffer);
    }
    changed_.notify_all();
    return true;
  }

  // Waits until every queued piece is hashed and written; false when a write failed.
  bool close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return !failed_;
  }

  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run(std::FILE* file, Sha256* hash, int64_t start) {
    // Written bytes go to the disk in steps as they come, and are flushed every few steps beside the
    // writes, so the flush before the rename waits only for the last of them instead of the whole file.
    int64_t written = start, handedOver = start;
    Flusher flusher(file);
    for (;;) {
      std::vector<char> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      hash->update(piece.data(), piece.size());
      bool wrote = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
      std::string why = wrote ? "" : std::strerror(errno);
      written += int64_t(piece.size());
      if (wrote && written - handedOver >= kWritebackStep) {
        flusher.step(handedOver, written - handedOver, handedOver / kFlushStep != written / kFlushStep);
        handedOver = written;
      }
      {
        std::lock_guard lock(mutex_);
        if (!wrote && !failed_) {
          failed_ = true;
          failure_ = why;
        }
        piece.clear();
        spare_.push_back(std::move(piece));
      }
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  bool closing_ = false;
  bool failed_ = false;
  std::string failure_;
  std::thread thread_;  // last: starts once the rest exists
};

BlobWriter::~BlobWriter() {
  if (pipeline_) pipeline_->close();
  if (file_) std::fclose(file_);
}

Error BlobWriter::diskError(const char* op, const fs::path& p) const {
  return Error(ErrorKind::disk, std::string(op) + " " + platform::pathText(p) + ": " + std::strerror(errno));
}

Error BlobWriter::checkFolders(const fs::path& installDir) {
  // Every folder between the install folder and the file must be a real folder: a link planted there
  // would carry the write outside.
  fs::path folder = installDir;
  for (const auto& element : target_.parent_path().lexically_relative(installDir)) {
    if (element == ".") continue;
    folder /= element;
    if (platform::isLink(folder))
      return Error(ErrorKind::unsafePath, platform::pathText(folder) + " is a link");
  }
  std::string reason;
  if (!platform::makeFolders(target_.parent_path(), reason)) return Error(ErrorKind::disk, reason);
  return Error();
}

Error BlobWriter::prepare(const fs::path& installDir) {
  if (Error e = checkFolders(installDir); !e.ok()) return e;
  hash_ = std::make_unique<Sha256>();
  received_ = offset_ = 0;
  std::error_code ec;
  auto st = fs::symlink_status(part_, ec);
  if (ec || !fs::exists(st)) return Error();
  auto size = fs::is_regular_file(st) ? int64_t(fs::file_size(part_, ec)) : -1;
  std::string reason;
  std::FILE* f = (!ec && size > 0 && size <= entry_.size) ? platform::openExistingFile(part_, size, reason) : nullptr;
  if (!f) {
    fs::remove(part_, ec);  // a link goes as an entry; what it points to stays
    return Error();
  }
  std::rewind(f);
  std::vector<char> chunk(kBlobBuffer);
  int64_t read = 0;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), f)) {
    hash_->update(chunk.data(), n);
    read += int64_t(n);
  }
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || read != size) {
    hash_ = std::make_unique<Sha256>();
    fs::remove(part_, ec);
    return Error();
  }
  received_ = offset_ = size;
  return Error();
}

Error BlobWriter::start(const fs::path& installDir) {
  if (Error e = checkFolders(installDir); !e.ok()) return e;
  hash_ = std::make_unique<Sha256>();
  received_ = offset_ = 0;
  return begin(200, "");
}

Error BlobWriter::begin(int status, const std::string& contentRange) {
  std::string reason;
  const std::string expected = "bytes " + std::to_string(offset_) + "-";
  if (status == 206 && offset_ > 0 && contentRange.rfind(expected, 0) == 0) {
    file_ = platform::openExistingFile(part_, offset_, reason);
    if (!file_) return Error(ErrorKind::disk, "open " + platform::pathText(part_) + ": " + reason);
  } else if (status == 200) {
    // The whole blob comes again: whatever the part file held is dropped.
    hash_ = std::make_unique<Sha256>();
    received_ = offset_ = 0;
    file_ = platform::createNewFile(part_, reason);
    if (!file_) return Error(ErrorKind::disk, "open " + platform::pathText(part_) + ": " + reason);
  } else {
    if (status == 206 || status == 416) discard();  // a range the part file cannot take: start over next time
    return Error::http(status);
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // A small blob needs no more than its own size: thousands of them then never ask for a whole piece each.
  buffer_.reserve(size_t(std::clamp<int64_t>(entry_.size - offset_, 1, int64_t(kBlobBuffer))));
  if (entry_.size - offset_ >= kPipelineFrom) pipeline_ = std::make_unique<Pipeline>(file_, hash_.get(), offset_);
  return Error();
}

Error BlobWriter::adoptWhole() { return begin(206, "bytes " + std::to_string(offset_) + "-"); }

Error BlobWriter::flush() {
  if (pipeline_) {
    // Everything still queued is hashed and written before the pipeline's thread ends.
    bool ok = (buffer_.empty() || pipeline_->push(buffer_)) & pipeline_->close();
    buffer_.clear();
    Error e = ok ? Error() : pipelineError();
    pipeline_.reset();
    return e;
  }
  if (buffer_.empty()) return Error();
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) return diskError("write", part_);
  buffer_.clear();
  return Error();
}

Error BlobWriter::pipelineError() const {
  return Error(ErrorKind::disk, "write " + platform::pathText(part_) + ": " + (pipeline_ ? pipeline_->failure() : ""));
}

void BlobWriter::discard() {
  if (pipeline_) pipeline_->close();
  pipeline_.reset();
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(part_, ec);
}
Error BlobWriter::write(const char* data, size_t size) {
  received_ += int64_t(size);
  if (received_ > entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  if (!pipeline_) hash_->update(data, size);
  while (size > 0) {
    size_t n = std::min(size, kBlobBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + n);
    data += n;
    size -= n;
    if (buffer_.size() == kBlobBuffer) {
      Error e = pipeline_ ? (pipeline_->push(buffer_) ? Error() : pipelineError()) : flush();
      if (!e.ok()) return e;
    }
  }
  return Error();
}

void BlobWriter::abandon() {
  if (!file_) return;
  flush();
  std::fclose(file_);
  file_ = nullptr;
}

Error BlobWriter::close(bool flushToDisk) {
  if (Error e = flush(); !e.ok()) {
    abandon();
    return e;
  }
  std::string reason;
  if (flushToDisk && !platform::syncFile(file_, reason)) {
    abandon();
    return Error(ErrorKind::disk, "flush " + platform::pathText(part_) + ": " + reason);
  }
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) return diskError("close", part_);
  if (hash_->hexDigest() != entry_.sha256) {
    discard();
    return Error(ErrorKind::integrity);
  }
  // A blob shorter than its entry cannot be the entry's file, even when the manifest's hash is the
  // blob's: the next check would find the size wrong and ask for it again, for ever.
  if (received_ != entry_.size) {
    discard();
    return Error(ErrorKind::wrongSize);
  }
  return Error();
}

Error BlobWriter::seal() { return close(false); }

Error BlobWriter::finish() {
  if (Error e = close(true); !e.ok()) return e;
  return placePart(target_);
}

Error placePart(const fs::path& target) {
  fs::path part = target;
  part += ".part";
  std::error_code ec;
  fs::remove(target, ec);
  fs::rename(part, target, ec);
  if (ec) return Error(ErrorKind::disk, "rename " + platform::pathText(part) + ": " + ec.message());
  return Error();
}

Error fetchBlob(const TaskContext& c, const FileEntry& entry, const std::function<void(int64_t)>& progress,
                bool leaveSealed) {
  BlobWriter writer(targetPath(c.config.installDir, entry.path), entry);
  if (Error e = writer.prepare(c.config.installDir); !e.ok()) return e;
  const std::atomic<bool>& halt = c.status.halt();
  if (halt) return Error(ErrorKind::paused);
  if (writer.offset() > 0 && writer.offset() == entry.size) {
    // A part file that holds the whole blob (a stop between the last byte and the rename): nothing is
    // left to fetch; finish() checks it like any other.
    if (Error e = writer.adoptWhole(); !e.ok()) return e;
    progress(writer.received());
    return leaveSealed ? writer.seal() : writer.finish();
  }

  Error stop;  // why the sink stopped the transfer
  platform::BodySink sink;
  sink.begin = [&](int s) {
    // An error reply's body is never read: its status is the attempt's error, at once, however slowly
    // the body would come.
    stop = writer.begin(s, sink.contentRange);
    if (!stop.ok()) sink.stopped = stop.detail();
    else progress(writer.received());
    return stop.ok();
  };
  sink.write = [&](const char* data, size_t size) {
    if (!c.status.throttle().take(int64_t(size), &halt) || halt) stop = Error(ErrorKind::paused);
    else stop = writer.write(data, size);
    if (!stop.ok()) {
      sink.stopped = stop.technical();
      return false;
    }
    progress(writer.received());
    return true;
  };

  platform::HttpRequest req;
  req.url = c.config.serviceUrl + "/game/blob/" + entry.sha256;
  req.stallLimit = c.config.timings.blobStallLimit;
  req.cancel = &halt;
  if (writer.offset() > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(writer.offset()) + "-"});
  std::string transport;
  platform::NetFailure failure = platform::NetFailure::none;
  int status = 0;
  bool ok = c.http.send(req, status, &sink, transport, &failure);

  if (!stop.ok()) {
    // A write or open failure or a pause: what arrived stays in the part file for the next attempt. A
    // blob that ran too long has gone already.
    writer.abandon();
    return stop;
  }
  if (!ok) {
    writer.abandon();
    if (halt) return Error(ErrorKind::paused);
    return transportError(failure, transport);
  }
  if (!writer.begun()) return Error(ErrorKind::connection, "no reply");  // never rename nothing
  return leaveSealed ? writer.seal() : writer.finish();
}

int64_t partBytes(const fs::path& installDir, const std::vector<const FileEntry*>& files) {
  int64_t sum = 0;
  for (const FileEntry* f : files) {
    fs::path part = targetPath(installDir, f->path);
    part += ".part";
    std::error_code ec;
    auto st = fs::symlink_status(part, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    auto size = int64_t(fs::file_size(part, ec));
    if (!ec && size <= f->size) sum += size;
  }
  return sum;
}

namespace {

// Sleeps for `wait`, or less when the halt flag turns true.
void pause(const std::atomic<bool>& halt, Millis wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!halt) {
    auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, Millis(20)));
  }
}

// Makes `entry`'s file from `source`, a file of the same content already in place, through a part file
// like a fetched blob: checked, flushed, renamed.
Error copyInPlace(const TaskContext& c, const fs::path& source, const FileEntry& entry) {
  BlobWriter writer(targetPath(c.config.installDir, entry.path), entry);
  if (Error e = writer.start(c.config.installDir); !e.ok()) return e;
  std::ifstream in(source, std::ios::binary);
  if (!in) return Error(ErrorKind::disk, "open " + platform::pathText(source) + ": " + std::strerror(errno));
  std::vector<char> chunk(kBlobBuffer);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    if (in.gcount() > 0)
      if (Error e = writer.write(chunk.data(), size_t(in.gcount())); !e.ok()) return e;
  }
  if (in.bad()) {
    writer.abandon();
    return Error(ErrorKind::disk, "read " + platform::pathText(source));
  }
  return writer.finish();
}

// One blob of the download: the first path that names it, and the other paths of the release that name
// the same content, which are copied from the first once it is in place. The entries are the release's.
struct Job {
  const FileEntry* entry = nullptr;
  std::vector<const FileEntry*> copies;
  int64_t bytes = 0;
  bool batched = false;  // sealed unflushed, then flushed and placed with a batch
};

// The jobs for the needed files up to the first unsafe path, which `unsafe` then names: the files before
// it are fetched, and it ends the download, as it would when reached one file after another.
std::vector<Job> plan(const Needed& need, Error& unsafe) {
  std::vector<Job> jobs;
  std::map<std::pair<std::string_view, int64_t>, size_t> byContent;
  for (const FileEntry* entry : need.files) {
    if (unsafePath(entry->path)) {
      unsafe = Error(ErrorKind::unsafePath, {}, entry->path);
      break;
    }
    auto [it, fresh] = byContent.try_emplace({entry->sha256, entry->size}, jobs.size());
    if (fresh) jobs.push_back(Job{entry, {}, 0});
    else jobs[it->second].copies.push_back(entry);
    jobs[it->second].bytes += entry->size;
  }
  // Small files are not flushed one by one where the whole file system can be flushed at once: their
  // verified part files gather in a batch, and one flush puts the batch on the disk before its files are
  // renamed into place. Every file still reaches the disk before its rename, for a fraction of the
  // flushes. Large files are flushed as they arrive; a blob with copies is placed at once, as their
  // source.
  const bool batching = platform::canFlushFileSystem();
  for (auto& job : jobs) job.batched = batching && job.copies.empty() && job.entry->size < kPipelineFrom;
  return jobs;
}

// Fetches the jobs, up to Config.transfers at once, and adds the folders where files were renamed into
// place to `folders`. A failure stops the start of further jobs; of several, the first in the manifest's
// order reports.
Error fetchAll(const TaskContext& c, const std::vector<Job>& jobs, std::set<fs::path>& folders) {
  const std::atomic<bool>& halt = c.status.halt();
  const auto start = std::chrono::steady_clock::now();
  const size_t workers = std::clamp<size_t>(size_t(std::max(c.config.transfers, 1)), 1, std::max<size_t>(jobs.size(), 1));
  std::atomic<int64_t> completed{0};
  std::vector<std::atomic<int64_t>> current(workers);
  auto report = [&] {
    int64_t done = completed;
    for (const auto& r : current) done += r;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.status.update([&](Progress& p) {
      p.done = done;
      if (elapsed > 0.2) p.speed = double(p.done) / elapsed;
    });
  };

  std::mutex mutex;  // guards the fields below
  size_t next = 0;
  bool stopping = false;
  size_t failedAt = SIZE_MAX;
  Error failure;
  std::vector<size_t> batch;  // sealed jobs waiting for their flush
  int64_t batchBytes = 0;

  // Records a failure of job `i`; the first job in manifest order that failed is the one reported.
  auto fail = [&](size_t i, const Error& e) {  // with `mutex` held
    stopping = true;
    if (i < failedAt) {
      failedAt = i;
      failure = e;
    }
  };
  // Flushes a batch's part files to the disk and moves them into place in manifest order. A file that
  // cannot be moved fails; the others are still moved.
  auto settle = [&](std::vector<size_t> ids) {
    if (ids.empty()) return;
    std::sort(ids.begin(), ids.end());
    std::string reason;
    if (!platform::flushFileSystem(c.config.installDir, reason)) {
      std::lock_guard lock(mutex);
      fail(ids.front(), Error(ErrorKind::disk, "flush " + platform::pathText(c.config.installDir) + ": " + reason)
                            .in(jobs[ids.front()].entry->path));
      return;
    }
    for (size_t i : ids) {
      const fs::path target = targetPath(c.config.installDir, jobs[i].entry->path);
      Error e = placePart(target);
      std::lock_guard lock(mutex);
      if (e.ok()) folders.insert(target.parent_path());
      else fail(i, e.in(jobs[i].entry->path));
    }
  };

  const auto& waits = c.config.timings.blobWaits;
  auto fetchJob = [&](size_t slot, const Job& job) -> Error {
    const FileEntry& entry = *job.entry;
    auto progress = [&](int64_t received) {
      current[slot] = received;
      report();
    };
    Error attempt;
    bool fetched = false;
    for (size_t k = 0; k < waits.size() && !fetched; k++) {
      attempt = fetchBlob(c, entry, progress, job.batched);
      fetched = attempt.ok();
      if (attempt.kind() == ErrorKind::unsafePath || attempt.kind() == ErrorKind::paused) return attempt;
      if (!fetched) {
        current[slot] = 0;  // the next attempt reports its own bytes
        report();
        pause(halt, waits[k]);
        if (halt) return Error(ErrorKind::paused);
      }
    }
    if (!fetched) return attempt.in(entry.path);
    const fs::path source = targetPath(c.config.installDir, entry.path);
    for (const FileEntry* copy : job.copies) {
      if (halt) return Error(ErrorKind::paused);
      c.status.update([&](Progress& p) { p.file = copy->path; });
      current[slot] = entry.size;
      if (Error e = copyInPlace(c, source, *copy); !e.ok()) return e.in(copy->path);
      current[slot] += copy->size;
      report();
    }
    return Error();
  };

  auto work = [&](size_t slot) {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(mutex);
        if (stopping || next >= jobs.size()) return;
        if (halt) {
          stopping = true;
          return;
        }
        i = next++;
        // "file" names the most recently started path.
        c.status.update([&](Progress& p) { p.file = jobs[i].entry->path; });
      }
      Error e = fetchJob(slot, jobs[i]);
      current[slot] = 0;
      std::unique_lock lock(mutex);
      if (!e.ok()) {
        fail(i, e);
        return;
      }
      completed += jobs[i].bytes;
      if (jobs[i].batched) {
        batch.push_back(i);
        batchBytes += jobs[i].entry->size;
        if (batch.size() >= kBatchFiles || batchBytes >= kBatchBytes) {
          std::vector<size_t> full = std::exchange(batch, {});
          batchBytes = 0;
          lock.unlock();
          settle(std::move(full));
        }
        continue;
      }
      folders.insert(targetPath(c.config.installDir, jobs[i].entry->path).parent_path());
      for (const FileEntry* copy : jobs[i].copies)
        folders.insert(targetPath(c.config.installDir, copy->path).parent_path());
    }
  };
  {
    std::vector<std::thread> threads;
    for (size_t slot = 1; slot < workers; slot++) threads.emplace_back(work, slot);
    work(0);
    for (auto& t : threads) t.join();
  }
  // What the last batch holds is verified: it goes into place also after a failure or a pause.
  settle(std::exchange(batch, {}));
  report();
  if (halt) return Error(ErrorKind::paused);
  return failure;
}

// Clean-up: every file the release does not name goes, at any depth, except the launcher's own two.
// Where the file system ignores letter case, so does the comparison: "Data/a.bin" of the release is the
// "data/a.bin" on disk.
void removeUnnamed(const fs::path& installDir, const Manifest& release) {
  const bool fold = platform::pathsIgnoreCase();
  auto key = [&](const fs::path& relative) {
    std::string text = platform::pathText(relative);
    return fold ? foldCase(text) : text;
  };
  std::vector<std::string> keep{key(fs::path(kLocalManifestName)), key(fs::path("config.json"))};
  keep.reserve(release.files.size() + 2);
  for (const auto& f : release.files) keep.push_back(key(nativeRelative(f.path)));
  std::sort(keep.begin(), keep.end());
  platform::walkTree(installDir, [&](const platform::WalkEntry& e) {
    if (!e.folder && !std::binary_search(keep.begin(), keep.end(), key(e.relative))) {
      std::error_code ec;
      fs::remove(installDir / e.relative, ec);
    }
    return true;
  });
}

}  // namespace

Error download(const TaskContext& c) {
  std::atomic<bool>& halt = c.status.halt();
  Manifest remote;  // the release this download installs: the one its own check fetched
  if (Error e = check(c, startCheck(c.status), &remote); !e.ok()) return e;
  if (halt) return Error(ErrorKind::paused);

  std::set<fs::path> folders;  // where files were renamed into place
  Error unsafe;
  {
    Needed need = needed(c.config.installDir, remote);
    c.status.update([&](Progress& p) {
      p.total = need.bytes;
      p.done = 0;
    });

    // Room first, before any byte: what is still to come (less what part files hold) and a margin.
    {
      std::string reason;
      int64_t free = platform::freeSpace(c.config.installDir, reason);
      int64_t want = need.bytes - partBytes(c.config.installDir, need.files) + kSpareBytes;
      if (free >= 0 && free < want) {
        const int64_t mb = int64_t(1) << 20;
        return Error::noSpace((want + mb - 1) / mb, free / mb);
      }
    }

    const std::vector<Job> jobs = plan(need, unsafe);
    if (Error e = fetchAll(c, jobs, folders); !e.ok()) return e;
  }
  if (!unsafe.ok()) return unsafe;

  removeUnnamed(c.config.installDir, remote);

  // Every file is on the disk before the record that names it.
  for (const auto& folder : folders) platform::syncFolder(folder);
  std::string writeError;
  if (!platform::writeFileAtomic(c.config.installDir / kLocalManifestName, manifestJSON(remote), 0644, writeError))
    return Error(ErrorKind::disk, writeError);
  return Error();
}

}  // namespace tavu::install
