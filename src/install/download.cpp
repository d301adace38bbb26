#include "install/download.h"

#include "install/move.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "install/blob_writer.h"
#include "install/check.h"
#include "install/chunked.h"
#include "install/fetch_blob.h"
#include "install/journal.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

// A failure that waiting can cure: the service could not be reached, or answered with trouble of its own.
bool outage(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::connection:
    case ErrorKind::dns:
    case ErrorKind::timeout:
    case ErrorKind::tls: return true;
    case ErrorKind::httpStatus: return e.status() >= 500 || e.status() == 408 || e.status() == 429;
    default: return false;
  }
}

// A file's failure that another attempt may cure. A full disk, a file held by another program and a
// folder the launcher may not write to stay as they are until the player acts.
bool worthRetrying(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::noSpace:
    case ErrorKind::fileInUse:
    case ErrorKind::noPermission:
    case ErrorKind::unsafePath: return false;
    default: return true;
  }
}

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
  // `onDisk`: the bytes of this download already on the disk — files it placed before, and what the
  // jobs' part files hold (`held`, one per job).
  // `local`: the chunks on the disk, for the files whose entries name a chunk list; nullptr fetches every
  // file whole.
  Fetcher(const TaskContext& c, const std::vector<Job>& jobs, Journal& journal, int64_t onDisk,
          std::vector<int64_t> held, const LocalChunks* local = nullptr)
      : c_(c),
        local_(local),
        jobs_(jobs),
        journal_(journal),
        halt_(c.status.halt()),
        workers_(std::clamp<size_t>(size_t(std::max(c.config.transfers, 1)), 1, std::max<size_t>(jobs.size(), 1))),
        held_(std::move(held)),
        onDisk_(onDisk),
        slotHeld_(workers_),
        slotJob_(workers_),
        fresh_(workers_),
        watch_(halt_, workers_, [this] { report(); }) {}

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
    for (size_t i; take(slot, i);) {
      Error e = fetchJob(slot, jobs_[i]);
      if (e.ok()) {
        // Whole, copies included: the job counts its full bytes from here on.
        onDisk_ += jobs_[i].bytes - slotHeld_[slot];
      }
      slotHeld_[slot] = 0;
      slotJob_[slot] = 0;
      if (!e.ok()) {
        report();
        std::lock_guard lock(mutex_);
        fail(i, e);
        return;
      }
      if (jobs_[i].batched) addToBatch(i);
      else placed(jobs_[i]);
    }
  }

  // The next job's index, false when the worker should end.
  bool take(size_t slot, size_t& i) {
    std::lock_guard lock(mutex_);
    if (stopping_ || next_ >= jobs_.size()) return false;
    if (halt_) {
      stopping_ = true;
      return false;
    }
    i = next_++;
    slotHeld_[slot] = held_[i];  // already counted in onDisk_
    slotJob_[slot] = i + 1;
    return true;
  }

  // The slot's job now holds `bytes` on the disk (or in the writer's buffer, on its way there).
  void hold(size_t slot, int64_t bytes) {
    onDisk_ += bytes - slotHeld_[slot];
    slotHeld_[slot] = bytes;
  }

  // After an attempt that did not end well: the job holds what its part file holds.
  void holdPart(size_t slot, const FileEntry& entry) {
    std::error_code ec;
    auto size = std::filesystem::file_size(partPath(c_.config.installDir, entry), ec);
    hold(slot, ec ? 0 : std::min<int64_t>(int64_t(size), entry.size));
  }

  // One job: its blob, with the attempts and waits of Timings.blobWaits, then its copies.
  Error fetchJob(size_t slot, const Job& job) {
    const FileEntry& entry = *job.entry;
    // The first report of an attempt is what the part file held before it; later ones add what came
    // over the network.
    auto progress = [&](int64_t received) {
      const bool first = fresh_[slot].exchange(false);
      if (!first && received > slotHeld_[slot]) {
        arrived_ += received - slotHeld_[slot];
        if (offline_) setOffline(false);  // bytes come again
      }
      hold(slot, received);
      report();
    };
    // A file with a chunk list is built from the chunks on the disk and ranges of its blob. Its list is
    // checked before any byte of the file is fetched; a list that cannot be fetched leaves the file to
    // come whole. A first install (no chunks on the disk) fetches the file whole but keeps its list, for
    // the next update.
    std::vector<chunking::Chunk> list;
    bool chunked = false;
    if (c_.config.useChunks && !entry.chunks.empty()) {
      Error e = fetchChunkList(c_, entry, list);
      if (e.kind() == ErrorKind::paused || e.kind() == ErrorKind::badRelease) return e;
      if (!e.ok()) c_.log.write("download: " + entry.path + ": chunk list not fetched, the file comes whole: " + e.technical());
      chunked = e.ok() && local_;
    }
    const auto& waits = c_.config.timings.blobWaits;
    const auto beforePlace = [this, &entry] { retire(entry); };
    Error attempt;
    for (size_t k = 0; k < waits.size(); k++) {
      fresh_[slot] = true;
      bool whole = false;
      attempt = chunked ? fetchChunked(c_, entry, list, *local_, progress, job.batched, &watch_.slot(slot), whole, tally_,
                                         beforePlace)
                        : fetchBlob(c_, entry, progress, job.batched, &watch_.slot(slot), beforePlace);
      if (chunked && whole) {
        // Ranges are not served, or the chunks do not make the file: one whole-file fetch, which continues
        // the checked bytes of the part file.
        chunked = false;
        fresh_[slot] = true;
        attempt = fetchBlob(c_, entry, progress, job.batched, &watch_.slot(slot), beforePlace);
      }
      if (attempt.ok()) return makeCopies(slot, job);
      holdPart(slot, entry);
      report();
      if (attempt.kind() == ErrorKind::paused) return attempt;
      // What another attempt cannot cure ends the job at once.
      if (!worthRetrying(attempt)) return attempt.in(entry.path);
      if (outage(attempt)) setOffline(true);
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
      if (Error e = copyInPlace(c_, source, *copy, [this, copy] { retire(*copy); }); !e.ok()) return e.in(copy->path);
      hold(slot, slotHeld_[slot] + copy->size);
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
    const fs::path dir = c_.config.installDir;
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
      retire(*jobs_[i].entry);
      Error e = placePart(partPath(dir, *jobs_[i].entry), target);
      std::lock_guard lock(mutex_);
      if (e.ok()) folders_.insert(target.parent_path());
      else fail(i, e.in(jobs_[i].entry->path));
      if (e.ok()) placed.push_back(jobs_[i].entry);
    }
    // The renames reach the disk in one more flush before the journal records them.
    if (!placed.empty() && platform::flushFileSystem(dir, reason)) journal_.record(placed);
  }

  // Before `entry`'s file is replaced: waits until no transfer reads it as a source of chunks (Windows
  // cannot rename over a file that is open), and keeps it from being read from then on.
  void retire(const FileEntry& entry) {
    if (local_ && local_->gate) local_->gate->retire(targetPath(c_.config.installDir, entry.path), halt_);
  }

  // Records a failure of job `i`; the first job in manifest order that failed is the one reported.
  void fail(size_t i, const Error& e) {  // with `mutex_` held
    stopping_ = true;
    if (i < failedAt_) {
      failedAt_ = i;
      failure_ = e;
    }
  }

  void setOffline(bool offline) {
    offline_ = offline;
    c_.status.update([&](Progress& p) {
      p.offline = offline;
      if (offline) p.speed = 0;
    });
  }

  // "done": the bytes of this download on the disk; "speed": the rate of the bytes that arrived within
  // the last kSpeedWindow, never above the limit; "file": the largest file in flight, and "inFlight" how
  // many there are. Called with every chunk and, from the watch's thread, a few times a second.
  void report() {
    const auto now = std::chrono::steady_clock::now();
    double speed = -1;  // -1: leave it
    {
      std::lock_guard lock(speedMutex_);
      const int64_t arrived = arrived_;
      if (samples_.empty() || now - samples_.back().first >= Millis(50)) samples_.emplace_back(now, arrived);
      while (samples_.size() > 1 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();
      const double span = std::chrono::duration<double>(now - samples_.front().first).count();
      if (span > 0.2) speed = double(arrived - samples_.front().second) / span;
    }
    const int64_t limit = c_.status.throttle().rate();
    if (speed > 0 && limit > 0) speed = std::min(speed, double(limit));
    const FileEntry* largest = nullptr;
    int64_t inFlight = 0;
    for (const auto& j : slotJob_) {
      size_t at = j;
      if (at == 0) continue;
      const size_t i = at - 1;
      inFlight++;
      if (!largest || jobs_[i].entry->size > largest->size) largest = jobs_[i].entry;
    }
    const int64_t done = onDisk_;
    c_.status.update([&](Progress& p) {
      p.done = done;
      if (speed >= 0 && !offline_) p.speed = speed;
      if (largest) p.file = largest->path;
      p.inFlight = inFlight;
    });
  }

 public:
  // The bytes of the chunked files: fetched as ranges, and taken from the disk.
  const ChunkTally& tally() const { return tally_; }

 private:
  const TaskContext& c_;
  const LocalChunks* local_;
  ChunkTally tally_;
  const std::vector<Job>& jobs_;
  Journal& journal_;
  const std::atomic<bool>& halt_;
  const size_t workers_;
  const std::vector<int64_t> held_;              // per job: what its part file held at the start
  std::atomic<int64_t> onDisk_;                  // bytes of this download on the disk
  std::atomic<int64_t> arrived_{0};              // bytes that came over the network in this run
  std::atomic<bool> offline_{false};
  std::vector<std::atomic<int64_t>> slotHeld_;   // per worker: what its job counts in onDisk_
  std::vector<std::atomic<size_t>> slotJob_;     // per worker: its job's index + 1, or 0 for none
  std::vector<std::atomic<bool>> fresh_;         // per worker: its attempt has not reported yet
  std::mutex speedMutex_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, int64_t>> samples_;  // (when, arrived_)

  std::mutex mutex_;  // guards the fields below
  size_t next_ = 0;
  bool stopping_ = false;
  size_t failedAt_ = SIZE_MAX;
  Error failure_;
  std::vector<size_t> batch_;  // sealed jobs waiting for their flush
  int64_t batchBytes_ = 0;
  std::set<fs::path> folders_;  // where files were renamed into place

  TransferWatch watch_;  // a slot per worker; last, since its thread calls report()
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
  const int64_t coming = need.bytes - partBytes(c.config.installDir, need.files);
  if (free < 0 || free >= coming + kSpareBytes) return Error();
  // In the page's megabytes (10^6 bytes), so the figures match the download's size shown there.
  const int64_t mb = 1'000'000;
  return Error::noSpace((coming + mb - 1) / mb, (kSpareBytes + mb - 1) / mb, free / mb);
}

// Every file is on the disk before the record that names it. Once the record is written, the staging
// folder — the journal and any part file left over — goes.
Error commit(const TaskContext& c, const Manifest& remote, const std::set<fs::path>& folders) {
  for (const auto& folder : folders) platform::syncFolder(folder);
  std::string writeError;
  if (!platform::writeFileAtomic(c.config.installDir / kLocalManifestName, manifestJSON(remote), 0644, writeError))
    return Error(ErrorKind::disk, writeError);
  platform::removeTree(stagingFolder(c.config.installDir));
  pruneChunkLists(c.config.installDir, remote);
  return Error();
}

}  // namespace

// Clean-up: every file the release does not name goes, at any depth, except the launcher's own three.
// Where the file system ignores letter case, so does the comparison: "Data/a.bin" of the release is the
// "data/a.bin" on disk.
void removeUnnamed(const fs::path& installDir, const Manifest& release) {
  const bool fold = platform::pathsIgnoreCase();
  auto key = [&](const fs::path& relative) {
    std::string text = platform::pathText(relative);
    return fold ? foldCase(text) : text;
  };
  std::vector<std::string> keep{key(fs::path(kLocalManifestName)), key(fs::path("config.json")),
                                key(fs::path(kFolderLockFile))};
  keep.reserve(release.files.size() + 3);
  for (const auto& f : release.files) keep.push_back(key(nativeRelative(f.path)));
  std::sort(keep.begin(), keep.end());
  const std::string staging = key(fs::path(std::string(kStagingFolder)));
  // So does the chunk folder, whose lists are pruned when the download is committed.
  const std::string chunks = key(fs::path(std::string(kChunkFolder)));
  platform::walkTree(installDir, [&](const platform::WalkEntry& e) {
    // The staging folder goes whole once the download is committed.
    if (e.folder) return key(e.relative) != staging && key(e.relative) != chunks;
    if (!std::binary_search(keep.begin(), keep.end(), key(e.relative))) removeStray(installDir / e.relative);
    return true;
  });
}

namespace {

// The bytes of `remote` that an earlier run of this download placed already (its journal names them, and
// they are not needed again).
int64_t placedBefore(const fs::path& installDir, const Manifest& remote, const Needed& need) {
  const auto placed = journaled(installDir, remote.version);
  if (placed.empty()) return 0;
  std::set<const FileEntry*> wanted(need.files.begin(), need.files.end());
  int64_t sum = 0;
  for (const auto& f : remote.files) {
    auto it = placed.find(f.path);
    if (it != placed.end() && it->second.sha256 == f.sha256 && it->second.size == f.size && !wanted.count(&f))
      sum += f.size;
  }
  return sum;
}

// One run of the download: check, room, fetch, clean up, commit.
Error downloadOnce(const TaskContext& c) {
  Manifest remote;  // the release this download installs: the one its own check fetched
  if (Error e = check(c, startCheck(c.status), &remote, &c.status.halt()); !e.ok()) return e;
  if (c.status.halt()) return Error(ErrorKind::paused);

  std::set<fs::path> folders;  // where files were renamed into place
  Error unsafe;
  {
    Needed need = needed(c.config.installDir, remote);
    Journal journal;
    openStaging(c.config.installDir, remote, journal);
    const std::vector<Job> jobs = plan(need, unsafe);
    // "done" is what this download has on the disk: files placed by its earlier runs, and what the part
    // files hold; "total" is that and what is still needed.
    const int64_t before = placedBefore(c.config.installDir, remote, need);
    std::vector<int64_t> held;
    held.reserve(jobs.size());
    int64_t onDisk = before;
    for (const auto& job : jobs) {
      held.push_back(partBytes(c.config.installDir, {job.entry}));
      onDisk += held.back();
    }
    c.status.update([&](Progress& p) {
      p.total = before + need.bytes;
      p.done = onDisk;
      p.offline = false;
      p.inFlight = 0;
    });
    if (Error e = checkRoom(c, need); !e.ok()) return e;
    // The chunks on the disk, when a needed file has a chunk list: the installed files' lists (a file
    // without one is cut now, once), and the files an earlier run of this download placed.
    std::unique_ptr<LocalChunks> local;
    if (c.config.useChunks &&
        std::any_of(need.files.begin(), need.files.end(), [](const FileEntry* f) { return !f->chunks.empty(); })) {
      local = std::make_unique<LocalChunks>();
      std::vector<FileEntry> installed;
      if (auto record = localManifest(c.config.installDir)) installed = std::move(record->files);
      for (auto& [path, f] : journaled(c.config.installDir, remote.version)) installed.push_back(f);
      // A needed file whose list is kept (a file found damaged, or one replaced by another program): its
      // chunks that still match are taken from it, so a repair fetches only the damaged ones.
      for (const FileEntry* f : need.files) {
        std::error_code ec;
        if (!f->chunks.empty() && fs::is_regular_file(chunkListPath(c.config.installDir, f->sha256), ec))
          installed.push_back(*f);
      }
      // Files this download leaves alone come first: of a chunk several files hold, the index keeps the
      // first copy, and one in a file that is about to be replaced stops being there once it is.
      // (Names compare folded: one that changes only its letter case is the same file on Windows.)
      std::unordered_set<std::string> replaced;
      for (const FileEntry* f : need.files) replaced.insert(foldCase(f->path));
      std::stable_partition(installed.begin(), installed.end(),
                            [&](const FileEntry& f) { return !replaced.count(foldCase(f.path)); });
      indexLocalChunks(c.config.installDir, installed, *local, c.status.halt());
      if (c.status.halt()) return Error(ErrorKind::paused);
      // Nothing on the disk to take chunks from (a first install): every file comes whole.
      if (local->index.size() == 0) local.reset();
    }
    Fetcher fetcher(c, jobs, journal, onDisk, std::move(held), local.get());
    Error fetched = fetcher.run(folders);
    if (local)
      c.log.write("download: chunked files: " + std::to_string(fetcher.tally().fetched.load()) + " bytes fetched, " +
                  std::to_string(fetcher.tally().reused.load()) + " bytes reused from the disk");
    if (!fetched.ok()) return fetched;
  }
  if (!unsafe.ok()) return unsafe;
  removeUnnamed(c.config.installDir, remote);
  return commit(c, remote, folders);
}

}  // namespace

Error download(const TaskContext& c) {
  const auto& waits = c.config.timings.reconnectWaits;
  for (size_t n = 0;; n++) {
    Error e = downloadOnce(c);
    if (e.ok() || !outage(e) || c.status.halt() || waits.empty()) return e;
    // The service cannot be reached: the download waits for it and carries on by itself, keeping
    // everything it has, for as long as the player lets it.
    const Millis wait = waits[std::min(n, waits.size() - 1)];
    c.status.update([](Progress& p) {
      p.offline = true;
      p.speed = 0;
      p.inFlight = 0;
    });
    c.log.write("download: service not reached, again in " + std::to_string(wait.count()) + " ms: " + e.technical());
    waitUnlessHalted(&c.status.halt(), wait);
    if (c.status.halt()) return Error(ErrorKind::paused);
  }
}

}  // namespace tavu::install
