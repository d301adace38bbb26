/*
 * Checks files on disk against recorded sizes and SHA-256 digests, then takes the failing ones out
 * of the records. verify() makes two passes with verifyFiles(), first over the local manifest's
 * files and then over the journal's. In each pass the threads draw files from a shared counter,
 * intact() judges one file at a time, and progress flows back through a callback into the task's
 * status. Both passes end before a record is rewritten, and the manifest is rewritten before the
 * journal. The checked files themselves are only read.
 */
#include "install/verify.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/sha256.h"
#include "install/journal.h"
#include "install/paths.h"
#include "core/manifest.h"
#include "platform/files.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

// Each thread of a pass allocates one buffer of this size (1 MiB), so 16 threads hold 16 MiB.
constexpr size_t kVerifyBuffer = 1 << 20;

// True when the file holds exactly `entry`'s size and content. Reports each piece's bytes to `hashed`.
bool intact(const fs::path& file, const FileEntry& entry, std::vector<char>& buffer,
            const std::function<void(int64_t)>& hashed) {
  std::error_code ec;
  // symlink_status() does not follow links, so a symbolic link counts as damaged even when its
  // target has the right content.
  auto st = fs::symlink_status(file, ec);
  // A wrong size is settled here without reading the file, so none of its bytes reach `hashed`.
  // `ec` is tested again last because file_size() sets it on failure.
  if (ec || !fs::is_regular_file(st) || int64_t(fs::file_size(file, ec)) != entry.size || ec) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  int64_t total = 0;
  while (in) {
    // The last read usually comes up short and ends the stream, yet gcount() still gives its
    // bytes: a 2.5 MiB file is hashed as 1, 1 and 0.5 MiB.
    in.read(buffer.data(), std::streamsize(buffer.size()));
    auto n = in.gcount();
    if (n <= 0) break;
    hash.update(buffer.data(), size_t(n));
    total += n;
    hashed(n);
  }
  // The size is compared again because the file may have changed since the first check.
  if (in.bad() || total != entry.size) return false;
  return hash.hexDigest() == entry.sha256;
}

}  // namespace

VerifyResult verifyFiles(const fs::path& installDir, const Manifest& local, unsigned threads,
                         const std::function<void(int64_t, const std::string&)>& progress) {
  const size_t count = local.files.size();
  // One char per file, not vector<bool>: threads set neighbouring entries at once, and packed bits
  // would share memory.
  std::vector<char> bad(count, 0);
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::mutex reporting;  // one progress call at a time
  auto work = [&] {
    std::vector<char> buffer(kVerifyBuffer);
    for (size_t i; (i = next++) < count;) {
      const FileEntry& entry = local.files[i];
      auto hashed = [&](int64_t n) {
        int64_t now = done += n;
        std::lock_guard lock(reporting);
        progress(now, entry.path);
      };
      if (!intact(targetPath(installDir, entry.path), entry, buffer, hashed)) bad[i] = 1;
    }
  };
  // At least one thread and no more than there are files: 8 threads for 3 files become 3, and an
  // empty manifest gives 1.
  threads = std::max(1u, std::min<unsigned>(threads, unsigned(std::max<size_t>(count, 1))));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share itself.
  for (unsigned t = 1; t < threads; t++) pool.emplace_back(work);
  work();
  // `bad` may be read only after the threads are joined.
  for (auto& t : pool) t.join();

  VerifyResult result;
  for (size_t i = 0; i < count; i++)
    if (bad[i]) {
      result.damaged.push_back(local.files[i]);
      result.bytes += local.files[i].size;
    }
  return result;
}

namespace {

// Strikes the damaged files from the local manifest, so that the next check counts them as needed.
Error strikeRecorded(const TaskContext& c, const Manifest& local, const std::vector<FileEntry>& damaged) {
  if (damaged.empty()) return Error();
  // A full copy, so the rewritten manifest keeps its other members and loses only file entries.
  Manifest kept = local;
  std::set<std::string> paths;
  for (const auto& d : damaged) paths.insert(d.path);
  std::erase_if(kept.files, [&](const FileEntry& f) { return paths.count(f.path) != 0; });
  std::string error;
  if (!platform::writeFileAtomic(c.config.installDir / kLocalManifestName, manifestJSON(kept), 0644, error))
    return Error(ErrorKind::disk, error);
  return Error();
}

}  // namespace

Error verify(const TaskContext& c, VerifyResult& result) {
  result = {};
  const fs::path dir = c.config.installDir;
  // The installed release's files, and those that an unfinished download has placed so far.
  const Manifest local = localManifest(dir).value_or(Manifest{});
  const std::string pending = journalRelease(dir);
  Manifest placed;
  if (!pending.empty())
    for (auto& [path, f] : journaled(dir, pending)) placed.files.push_back(std::move(f));
  int64_t total = 0;
  for (const auto& f : local.files) total += f.size;
  for (const auto& f : placed.files) total += f.size;
  c.status.update([&](Progress& p) {
    p.total = total;
    p.done = 0;
  });
  int64_t before = 0;  // the bytes of the files hashed in the earlier pass
  auto progress = [&](int64_t done, const std::string& file) {
    c.status.update([&](Progress& p) {
      p.done = before + done;
      p.file = file;
    });
  };
  // hardware_concurrency() may give 0 when the count is unknown.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  result = verifyFiles(dir, local, threads, progress);
  // Adds the recorded sizes, not the bytes hashed, so the second pass starts at the right place
  // even when files were missing: with 300 bytes local and 100 placed, it counts on from 300.
  for (const auto& f : local.files) before += f.size;
  VerifyResult more = verifyFiles(dir, placed, threads, progress);
  // A failed manifest write ends the task before the journal is touched.
  if (Error e = strikeRecorded(c, local, result.damaged); !e.ok()) return e;
  std::vector<std::string> struck;
  for (auto& d : more.damaged) {
    // The path is copied before the entry is moved away on the next line.
    struck.push_back(d.path);
    result.damaged.push_back(std::move(d));
  }
  result.bytes += more.bytes;
  if (!struck.empty()) strikeJournaled(dir, pending, struck);
  return Error();
}

}  // namespace tavu::install
