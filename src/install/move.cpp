#include "install/move.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "core/manifest.h"
#include "core/texts.h"
#include "install/verify.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/walk.h"

namespace tavu::install {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyBuffer = 1 << 20;
constexpr int64_t kSpaceMargin = 64 << 20;  // kept free beside a copy

// The path as compared: absolute, normal, links resolved as far as the path exists, without a trailing
// separator, and in one letter case where the file system ignores case.
std::string compared(const fs::path& p) {
  std::error_code ec;
  fs::path solid = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) solid = p.lexically_normal();
  std::string s = solid.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (platform::pathsIgnoreCase())
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool same(const fs::path& a, const fs::path& b) { return compared(a) == compared(b); }

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  const std::string i = compared(inner), o = compared(outer);
  if (i == o) return true;
  const std::string prefix = o.back() == '/' ? o : o + "/";
  return i.compare(0, prefix.size(), prefix) == 0;
}

// A folder that only the launcher ever fills: a "TAVU Game" folder or the data folder's "game". Nothing
// else is ever deleted whole by a move.
bool ownFolder(const fs::path& dataDir, const fs::path& dir) {
  return dir.filename() == kGameFolderName || same(dir, dataDir / kDefaultGameFolder);
}

// Entries of a folder other than its lock file; -1 when it cannot be listed.
int entriesBesidesLock(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != kFolderLockFile) n++;
  return ec ? -1 : n;
}

bool writeJournal(const fs::path& dataDir, const fs::path& from, const fs::path& to, const char* mode,
                  const char* phase, std::string& error) {
  net::Json j = net::Json::object();
  j["from"] = platform::pathText(from);
  j["to"] = platform::pathText(to);
  j["mode"] = mode;
  j["phase"] = phase;
  return platform::writeFileAtomic(dataDir / kMoveJournalFile, net::encodeJSON(j).value_or("{}"), 0644, error);
}

void dropJournal(const fs::path& dataDir) {
  std::string ignored;
  platform::removeFile(dataDir / kMoveJournalFile, ignored);
  platform::syncFolder(dataDir);
}

Error diskError(const std::string& what, const fs::path& p, const std::string& reason) {
  return Error(ErrorKind::disk, what + " " + platform::pathText(p) + ": " + reason);
}

// Copies one regular file, flushed to disk, never through a link at the target; gives the SHA-256 of the
// bytes read.
Error copyFile(const fs::path& from, const fs::path& to, std::vector<char>& buffer, std::string& hash,
               const std::function<void(int64_t)>& copied) {
  std::FILE* in = platform::openFile(from, "rb");
  if (!in) return diskError("open", from, "cannot be read");
  std::string error;
  std::FILE* out = platform::createNewFile(to, error);
  if (!out) {
    std::fclose(in);
    return diskError("create", to, error);
  }
  Sha256 sha;
  Error result;
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) break;
    sha.update(buffer.data(), n);
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      result = Error(ErrorKind::noSpace, "write " + platform::pathText(to));
      break;
    }
    copied(int64_t(n));
  }
  if (result.ok() && std::ferror(in)) result = diskError("read", from, "failed");
  if (result.ok() && (std::fflush(out) != 0 || !platform::syncFile(out, error)))
    result = diskError("flush", to, error);
  std::fclose(in);
  if (std::fclose(out) != 0 && result.ok()) result = diskError("close", to, "failed");
  hash = sha.hexDigest();
  return result;
}

// The copy across volumes; see moveInstallation.
Error copyAcross(const fs::path& dataDir, const fs::path& from, const fs::path& to, const MoveOptions& options,
                 const std::function<void()>& releaseOld) {
  int64_t total = 0;
  platform::walkTree(from, [&](const platform::WalkEntry& e) {
    if (e.regular && e.relative != fs::path(kFolderLockFile)) total += e.size;
    return true;
  });
  std::string reason;
  const int64_t free = platform::freeSpace(to.parent_path(), reason);
  if (free >= 0 && free < total + kSpaceMargin)
    return Error::noSpace((total + (1 << 20) - 1) >> 20, kSpaceMargin >> 20, free >> 20);

  if (!writeJournal(dataDir, from, to, "copy", "copying", reason)) return diskError("journal", dataDir, reason);
  auto rollBack = [&](Error e) {
    platform::removeTree(to);
    dropJournal(dataDir);
    return e;
  };
  if (!platform::makeFolders(to, reason)) return rollBack(diskError("create", to, reason));

  Manifest copy;  // every copied file with the hash of the bytes read
  std::vector<char> buffer(kCopyBuffer);
  int64_t done = 0;
  int files = 0;
  Error failure;
  bool stopped = false;
  platform::walkTree(from, [&](const platform::WalkEntry& e) {
    if (!failure.ok() || stopped) return false;
    if (e.link || e.relative == fs::path(kFolderLockFile)) return false;  // links are never carried over
    const fs::path target = to / e.relative;
    std::string error;
    if (e.folder) {
      if (!platform::makeFolders(target, error)) failure = diskError("create", target, error);
      return failure.ok();
    }
    if (!e.regular) return false;
    if (options.stopAfterFiles >= 0 && files >= options.stopAfterFiles) {
      stopped = true;
      return false;
    }
    std::string generic = platform::pathText(e.relative);
    std::replace(generic.begin(), generic.end(), '\\', '/');
    std::string hash;
    failure = copyFile(from / e.relative, target, buffer, hash, [&](int64_t n) {
      done += n;
      if (options.progress) options.progress(done, total, generic);
    });
    if (failure.ok()) copy.files.push_back(FileEntry{generic, e.size, hash});
    files++;
    return false;
  });
  if (stopped) return Error(ErrorKind::paused, "stopped after " + std::to_string(files) + " files");
  if (!failure.ok()) return rollBack(failure);
  platform::syncFolder(to);
  if (options.afterCopy) options.afterCopy(to);

  // The check: every copied file again, its size and SHA-256 against the bytes read, which for an intact
  // installation are those the local manifest records; and every file of the local manifest that was
  // intact in the old folder must be intact in the new one.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  VerifyResult checked = verifyFiles(to, copy, threads, [](int64_t, const std::string&) {});
  if (auto local = localManifest(from)) {
    VerifyResult before = verifyFiles(from, *local, threads, [](int64_t, const std::string&) {});
    Manifest intact;
    for (const FileEntry& f : local->files)
      if (std::none_of(before.damaged.begin(), before.damaged.end(), [&](const FileEntry& d) { return d.path == f.path; }))
        intact.files.push_back(f);
    VerifyResult after = verifyFiles(to, intact, threads, [](int64_t, const std::string&) {});
    checked.damaged.insert(checked.damaged.end(), after.damaged.begin(), after.damaged.end());
  }
  if (!checked.damaged.empty())
    return rollBack(Error(ErrorKind::integrity, "the copy differs", checked.damaged.front().path));

  if (!writeJournal(dataDir, from, to, "copy", "checked", reason)) return rollBack(diskError("journal", dataDir, reason));
  if (options.stopAfterCheck) return Error(ErrorKind::paused, "stopped after the check");
  if (!recordInstallDir(dataDir, to, reason)) return rollBack(diskError("record", dataDir, reason));
  if (releaseOld) releaseOld();
  if (ownFolder(dataDir, from)) platform::removeTree(from);
  dropJournal(dataDir);
  return {};
}

}  // namespace

bool holdsFiles(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return false;
  return entriesBesidesLock(dir) != 0;
}

fs::path recordedInstallDir(const fs::path& dataDir) {
  const fs::path fallback = dataDir / kDefaultGameFolder;
  auto text = platform::readFile(dataDir / kInstallFolderFile);
  net::Json j;
  std::string ignored;
  if (!text || !net::decodeJSON(*text, j, ignored) || !j.is_object()) return fallback;
  auto it = j.find("installDir");
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
  fs::path dir = platform::pathFromText(it->get<std::string>());
  return dir.is_absolute() ? dir : fallback;
}

bool recordInstallDir(const fs::path& dataDir, const fs::path& dir, std::string& error) {
  net::Json j = net::Json::object();
  j["installDir"] = platform::pathText(dir);
  return platform::writeFileAtomic(dataDir / kInstallFolderFile, net::encodeJSON(j).value_or("{}"), 0644, error);
}

Target planTarget(const fs::path& dataDir, const fs::path& current, const std::string& chosen) {
  Target t;
  auto refuse = [&](std::string_view text) {
    t.refusal = std::string(text);
    return t;
  };
  const fs::path fallback = dataDir / kDefaultGameFolder;
  if (chosen.empty()) {
    t.dir = fallback;
  } else {
    const fs::path c = platform::pathFromText(chosen);
    std::error_code ec;
    if (!c.is_absolute() || !fs::is_directory(c, ec)) return refuse(texts::kFolderNotFound);
    t.dir = (c / kGameFolderName).lexically_normal();
    if (within(t.dir, dataDir)) return refuse(texts::kFolderReserved);
  }
  if (same(t.dir, current)) return refuse(texts::kFolderSame);
  if (within(t.dir, current) || within(current, t.dir)) return refuse(texts::kFolderNested);
  if (platform::isLink(t.dir)) return refuse(texts::kFolderNotEmpty);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(t.dir, ec))) return t;
  if (!fs::is_directory(fs::symlink_status(t.dir, ec))) return refuse(texts::kFolderNotEmpty);
  const int entries = entriesBesidesLock(t.dir);
  if (entries == 0) return t;
  if (entries < 0) return refuse(texts::kFolderNotEmpty);
  // Not empty: another installation of the game may be taken over as it is, when there is none to move.
  if (!localManifest(t.dir)) return refuse(texts::kFolderNotEmpty);
  if (localManifest(current)) return refuse(texts::kFolderInstalled);
  t.adopt = true;
  return t;
}

Error moveInstallation(const fs::path& dataDir, const fs::path& from, const fs::path& to, const MoveOptions& options,
                       const std::function<void()>& releaseOld) {
  std::string reason;
  std::error_code ec;
  // An empty target (a "TAVU Game" left empty, or holding only its lock file) makes way for the rename.
  if (fs::is_directory(fs::symlink_status(to, ec)) && entriesBesidesLock(to) == 0) {
    platform::removeFile(to / kFolderLockFile, reason);
    fs::remove(to, ec);
  }
  if (!platform::makeFolders(to.parent_path(), reason)) return diskError("create", to.parent_path(), reason);
  if (!options.forceCopy) {
    if (!writeJournal(dataDir, from, to, "rename", "renaming", reason)) return diskError("journal", dataDir, reason);
    if (releaseOld) releaseOld();
    fs::rename(from, to, ec);
    if (!ec) {
      platform::syncFolder(to.parent_path());
      if (!recordInstallDir(dataDir, to, reason)) {
        // Put back: the record still names the old folder.
        std::error_code back;
        fs::rename(to, from, back);
        dropJournal(dataDir);
        return diskError("record", dataDir, reason);
      }
      dropJournal(dataDir);
      return {};
    }
    dropJournal(dataDir);
    // Another volume: EXDEV, or on Windows ERROR_NOT_SAME_DEVICE (17) where the system's code comes through.
    bool otherVolume = ec == std::errc::cross_device_link;
#ifdef _WIN32
    otherVolume = otherVolume || (ec.category() == std::system_category() && ec.value() == 17);
#endif
    if (!otherVolume) return diskError("rename", from, ec.message());
  }
  return copyAcross(dataDir, from, to, options, releaseOld);
}

fs::path settleMove(const fs::path& dataDir, std::string& note) {
  auto text = platform::readFile(dataDir / kMoveJournalFile);
  net::Json j;
  std::string ignored;
  if (!text) return recordedInstallDir(dataDir);
  if (!net::decodeJSON(*text, j, ignored) || !j.is_object() || !j.value("from", net::Json()).is_string() ||
      !j.value("to", net::Json()).is_string()) {
    note = "move: journal unreadable, dropped";
    dropJournal(dataDir);
    return recordedInstallDir(dataDir);
  }
  const fs::path from = platform::pathFromText(j["from"].get<std::string>());
  const fs::path to = platform::pathFromText(j["to"].get<std::string>());
  const std::string mode = j.value("mode", ""), phase = j.value("phase", "");
  std::error_code ec;
  if (mode == "rename") {
    // The rename happened or did not; the record follows the folder.
    if (!fs::exists(from, ec) && fs::is_directory(to, ec)) {
      recordInstallDir(dataDir, to, ignored);
      note = "move: the folder had been renamed to " + platform::pathText(to) + "; recorded";
    } else {
      note = "move: the rename had not happened; the installation stays in " + platform::pathText(from);
    }
  } else if (phase == "checked") {
    // The new copy was complete and checked: finish.
    if (recordInstallDir(dataDir, to, ignored)) {
      if (ownFolder(dataDir, from) && !same(from, to)) platform::removeTree(from);
      note = "move: finished the move to " + platform::pathText(to);
    } else {
      note = "move: could not record " + platform::pathText(to) + ": " + ignored;
      return recordedInstallDir(dataDir);  // the journal stays for the next start
    }
  } else {
    // Cut short while copying: the old folder was never touched; the partial copy goes.
    if (ownFolder(dataDir, to) && !same(from, to) && !same(recordedInstallDir(dataDir), to)) platform::removeTree(to);
    note = "move: rolled back the unfinished copy to " + platform::pathText(to);
  }
  dropJournal(dataDir);
  return recordedInstallDir(dataDir);
}

}  // namespace tavu::install
