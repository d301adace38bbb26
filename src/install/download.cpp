#include "install/download.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "install/blob_writer.h"
#include "install/check.h"
#include "install/fetch_blob.h"
#include "install/journal.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

// Room kept free beside the download's own bytes.
constexpr int64_t kSpareBytes = int64_t(64) << 20;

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

// Fetches the jobs, up to Config.transfers at once, and collects the folders where files were renamed
// into place. A failure stops the start of further jobs; of several, the first in the manifest's order
// reports. Each worker runs a loop of the steps below; the fields under `mutex_` are shared by them.
class Fetcher {
 public:
  Fetcher(const TaskContext& c, const std::vector<Job>& jobs, Journal& journal)
      : c_(c),
        jobs_(jobs),
        journal_(journal),
        halt_(c.status.halt()),
        start_(std::chrono::steady_clock::now()),
        workers_(std::clamp<size_t>(size_t(std::max(c.config.transfers, 1)), 1, std::max<size_t>(jobs.size(), 1))),
        current_(workers_),
        watch_(halt_, workers_) {}

  // Runs the workers to the end, then places the last batch. The folders go to `folders`.
  Error run(std::set<fs::path>& folders) {
    {
      std::vector<std::thread> threads;
      for (size_t slot = 1; slot < workers_; slot++) threads.emplace_back([this, slot] { work(slot); });
      work(0);
      for (auto& t : threads) t.join();
    }
    // What the last batch holds is verified: it goes into place also after a failure or a pause.
    settle(std::exchange(batch_, {}));
    report();
    folders = std::move(folders_);
    if (halt_) return Error(ErrorKind::paused);
    return failure_;
  }

 private:
  // One worker: takes the next job until none is left, a job failed or the download halts.
  void work(size_t slot) {
    for (size_t i; take(i);) {
      Error e = fetchJob(slot, jobs_[i]);
      current_[slot] = 0;
      if (!e.ok()) {
        std::lock_guard lock(mutex_);
        fail(i, e);
        return;
      }
      completed_ += jobs_[i].bytes;
      if (jobs_[i].batched) addToBatch(i);
      else placed(jobs_[i]);
    }
  }

  // The next job's index, false when the worker should end. "file" names the most recently started path.
  bool take(size_t& i) {
    std::lock_guard lock(mutex_);
    if (stopping_ || next_ >= jobs_.size()) return false;
    if (halt_) {
      stopping_ = true;
      return false;
    }
    i = next_++;
    c_.status.update([&](Progress& p) { p.file = jobs_[i].entry->path; });
    return true;
  }

  // One job: its blob, with the attempts and waits of Timings.blobWaits, then its copies.
  Error fetchJob(size_t slot, const Job& job) {
    const FileEntry& entry = *job.entry;
    auto progress = [&](int64_t received) {
      current_[slot] = received;
      report();
    };
    const auto& waits = c_.config.timings.blobWaits;
    Error attempt;
    for (size_t k = 0; k < waits.size(); k++) {
      attempt = fetchBlob(c_, entry, progress, job.batched, &watch_.slot(slot));
      if (attempt.ok()) return makeCopies(slot, job);
      if (attempt.kind() == ErrorKind::unsafePath || attempt.kind() == ErrorKind::paused) return attempt;
      current_[slot] = 0;  // the next attempt reports its own bytes
      report();
      waitUnlessHalted(&halt_, waits[k]);
      if (halt_) return Error(ErrorKind::paused);
    }
    return attempt.in(entry.path);
  }

  // The other paths that name the job's blob, copied from the first once it is in place.
  Error makeCopies(size_t slot, const Job& job) {
    const fs::path source = targetPath(c_.config.installDir, job.entry->path);
    for (const FileEntry* copy : job.copies) {
      if (halt_) return Error(ErrorKind::paused);
      c_.status.update([&](Progress& p) { p.file = copy->path; });
      current_[slot] = job.entry->size;
      if (Error e = copyInPlace(c_, source, *copy); !e.ok()) return e.in(copy->path);
      current_[slot] += copy->size;
      report();
    }
    return Error();
  }

  // A sealed job joins the batch; a full batch is settled by the worker that filled it.
  void addToBatch(size_t i) {
    std::unique_lock lock(mutex_);
    batch_.push_back(i);
    batchBytes_ += jobs_[i].entry->size;
    if (batch_.size() < kBatchFiles && batchBytes_ < kBatchBytes) return;
    std::vector<size_t> full = std::exchange(batch_, {});
    batchBytes_ = 0;
    lock.unlock();
    settle(std::move(full));
  }

  // A job placed on its own, with its copies: once their renames are on the disk, the journal records
  // them.
  void placed(const Job& job) {
    std::vector<const FileEntry*> files{job.entry};
    files.insert(files.end(), job.copies.begin(), job.copies.end());
    std::set<fs::path> folders;
    for (const FileEntry* f : files) folders.insert(targetPath(c_.config.installDir, f->path).parent_path());
    for (const auto& folder : folders) platform::syncFolder(folder);
    journal_.record(files);
    std::lock_guard lock(mutex_);
    folders_.insert(folders.begin(), folders.end());
  }

  // Flushes a batch's part files to the disk and moves them into place in manifest order. A file that
  // cannot be moved fails; the others are still moved.
  void settle(std::vector<size_t> ids) {
    if (ids.empty()) return;
    std::sort(ids.begin(), ids.end());
    const fs::path& dir = c_.config.installDir;
    std::string reason;
    if (!platform::flushFileSystem(dir, reason)) {
      std::lock_guard lock(mutex_);
      fail(ids.front(), Error(ErrorKind::disk, "flush " + platform::pathText(dir) + ": " + reason)
                            .in(jobs_[ids.front()].entry->path));
      return;
    }
    std::vector<const FileEntry*> placed;
    for (size_t i : ids) {
      const fs::path target = targetPath(dir, jobs_[i].entry->path);
      Error e = placePart(partPath(dir, *jobs_[i].entry), target);
      std::lock_guard lock(mutex_);
      if (e.ok()) folders_.insert(target.parent_path());
      else fail(i, e.in(jobs_[i].entry->path));
      if (e.ok()) placed.push_back(jobs_[i].entry);
    }
    // The renames reach the disk in one more flush before the journal records them.
    if (!placed.empty() && platform::flushFileSystem(dir, reason)) journal_.record(placed);
  }

  // Records a failure of job `i`; the first job in manifest order that failed is the one reported.
  void fail(size_t i, const Error& e) {  // with `mutex_` held
    stopping_ = true;
    if (i < failedAt_) {
      failedAt_ = i;
      failure_ = e;
    }
  }

  // "done": the completed jobs' bytes and what the running ones hold; "speed" once past 0.2 s.
  void report() {
    int64_t done = completed_;
    for (const auto& r : current_) done += r;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    c_.status.update([&](Progress& p) {
      p.done = done;
      if (elapsed > 0.2) p.speed = double(p.done) / elapsed;
    });
  }

  const TaskContext& c_;
  const std::vector<Job>& jobs_;
  Journal& journal_;
  const std::atomic<bool>& halt_;
  const std::chrono::steady_clock::time_point start_;
  const size_t workers_;
  std::atomic<int64_t> completed_{0};
  std::vector<std::atomic<int64_t>> current_;  // per worker: the bytes its running job holds
  TransferWatch watch_;                        // a slot per worker

  std::mutex mutex_;  // guards the fields below
  size_t next_ = 0;
  bool stopping_ = false;
  size_t failedAt_ = SIZE_MAX;
  Error failure_;
  std::vector<size_t> batch_;  // sealed jobs waiting for their flush
  int64_t batchBytes_ = 0;
  std::set<fs::path> folders_;  // where files were renamed into place
};

// Deletes a file that the release does not name, also a read-only one; a failure leaves it.
void removeStray(const fs::path& file) {
  std::string ignored;
  platform::removeFile(file, ignored);
}

// The staging folder, a real folder (a link planted in its place goes), and the journal of this
// release's download in it.
void openStaging(const fs::path& installDir, const Manifest& remote, Journal& journal) {
  const fs::path staging = stagingFolder(installDir);
  std::string reason;
  if (platform::isLink(staging)) platform::removeFile(staging, reason);  // the link itself, never its target
  if (platform::makeFolders(staging, reason)) journal.open(installDir, remote.version);
}

// Room first, before any byte: what is still to come (less what part files hold) and a margin.
Error checkRoom(const TaskContext& c, const Needed& need) {
  std::string reason;
  int64_t free = platform::freeSpace(c.config.installDir, reason);
  int64_t want = need.bytes - partBytes(c.config.installDir, need.files) + kSpareBytes;
  if (free < 0 || free >= want) return Error();
  const int64_t mb = int64_t(1) << 20;
  return Error::noSpace((want + mb - 1) / mb, free / mb);
}

// Every file is on the disk before the record that names it. Once the record is written, the staging
// folder — the journal and any part file left over — goes.
Error commit(const TaskContext& c, const Manifest& remote, const std::set<fs::path>& folders) {
  for (const auto& folder : folders) platform::syncFolder(folder);
  std::string writeError;
  if (!platform::writeFileAtomic(c.config.installDir / kLocalManifestName, manifestJSON(remote), 0644, writeError))
    return Error(ErrorKind::disk, writeError);
  platform::removeTree(stagingFolder(c.config.installDir));
  return Error();
}

}  // namespace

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
  const std::string staging = key(fs::path(std::string(kStagingFolder)));
  platform::walkTree(installDir, [&](const platform::WalkEntry& e) {
    // The staging folder goes whole once the download is committed.
    if (e.folder) return key(e.relative) != staging;
    if (!std::binary_search(keep.begin(), keep.end(), key(e.relative))) removeStray(installDir / e.relative);
    return true;
  });
}

Error download(const TaskContext& c) {
  Manifest remote;  // the release this download installs: the one its own check fetched
  if (Error e = check(c, startCheck(c.status), &remote, &c.status.halt()); !e.ok()) return e;
  if (c.status.halt()) return Error(ErrorKind::paused);

  std::set<fs::path> folders;  // where files were renamed into place
  Error unsafe;
  {
    Needed need = needed(c.config.installDir, remote);
    c.status.update([&](Progress& p) {
      p.total = need.bytes;
      p.done = 0;
    });
    if (Error e = checkRoom(c, need); !e.ok()) return e;
    Journal journal;
    openStaging(c.config.installDir, remote, journal);
    const std::vector<Job> jobs = plan(need, unsafe);
    if (Error e = Fetcher(c, jobs, journal).run(folders); !e.ok()) return e;
  }
  if (!unsafe.ok()) return unsafe;
  removeUnnamed(c.config.installDir, remote);
  return commit(c, remote, folders);
}

}  // namespace tavu::install
