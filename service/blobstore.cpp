#include "blobstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "crypto.h"

namespace tavu::svc {

namespace fs = std::filesystem;

namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fsyncPath(const std::string& path, bool directory, std::string* error) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("open " + path);
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok) *error = errnoText("fsync " + path);
  ::close(fd);
  return ok;
}

void makeDirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir + ": " + ec.message());
}

// Sets a mode whatever the process's umask made of it; a failure is reported and the start goes on (a
// folder the service does not own keeps the mode its owner gave it).
void setMode(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) == mode) return;
  if (::chmod(path.c_str(), mode) != 0)
    std::fprintf(stderr, "tavu-service: cannot set the mode of %s to %o: %s\n", path.c_str(),
                 static_cast<unsigned>(mode), std::strerror(errno));
}

// Blobs are public content, which a web server running as another user may serve from the blob folder
// (--blob-base): folders 0755, files 0644.
constexpr mode_t kBlobFolderMode = 0755;
constexpr mode_t kBlobMode = 0644;

}  // namespace

BlobStore::BlobStore(const std::string& dataDir)
    : blobDir_(dataDir + "/blobs"),
      tempRoot_(dataDir + "/tmp"),
      instanceDir_(dataDir + "/instances"),
      launcherPath_(dataDir + "/launcher/tavu-launcher.zip"),
      launcherRecordPath_(dataDir + "/launcher/current.json") {
  makeDirs(blobDir_);
  makeDirs(tempRoot_);
  makeDirs(instanceDir_);
  makeDirs(dataDir + "/launcher");
  // The data folder can be passed through by anyone but not listed (0711), so a web server running as
  // another user reaches blobs/; everything else in it stays the service's own: the database (0600),
  // uploads in progress (tmp/), instance locks and the launcher package (0700).
  setMode(dataDir, 0711);
  setMode(tempRoot_, 0700);
  setMode(instanceDir_, 0700);
  setMode(dataDir + "/launcher", 0700);
  mendBlobModes();
  clearLeftovers();
  // This instance's lock is taken before its temporary folder exists, so another instance that
  // starts meanwhile never takes the folder for a leftover.
  id_ = randomHex(8);
  lockFd_ = ::open((instanceDir_ + "/" + id_ + ".lock").c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error(errnoText("cannot lock " + instanceDir_ + "/" + id_ + ".lock"));
  tempDir_ = tempRoot_ + "/" + id_;
  makeDirs(tempDir_);
}

BlobStore::~BlobStore() {
  std::error_code ec;
  fs::remove_all(tempDir_, ec);
  ::unlink((instanceDir_ + "/" + id_ + ".lock").c_str());
  ::close(lockFd_);
}

void BlobStore::clearLeftovers() {
  // Several instances may share the data folder: each writes its temporary files in a folder of
  // its own under tmp/ and holds the lock file of that folder while it runs. A folder whose lock
  // nobody holds (its instance ended or crashed), and anything else in tmp/, is a leftover.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(instanceDir_, ec)) {
    if (e.path().extension() != ".lock") continue;
    int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code rec;
      fs::remove_all(fs::path(tempRoot_) / e.path().stem(), rec);
      ::unlink(e.path().c_str());
    }
    ::close(fd);
  }
  for (const auto& e : fs::directory_iterator(tempRoot_, ec)) {
    std::error_code rec;
    bool live = e.is_directory(rec) &&
                fs::exists(fs::path(instanceDir_) / (e.path().filename().string() + ".lock"), rec);
    if (!live) fs::remove_all(e.path(), rec);
  }
}

void BlobStore::mendBlobModes() {
  // Earlier versions kept blob folders 0700 and blobs 0600; each start makes them readable again.
  setMode(blobDir_, kBlobFolderMode);
  std::error_code ec;
  for (const auto& sub : fs::directory_iterator(blobDir_, ec)) {
    std::error_code sec;
    if (!sub.is_directory(sec) || sub.is_symlink(sec)) continue;
    setMode(sub.path().string(), kBlobFolderMode);
    for (const auto& f : fs::directory_iterator(sub.path(), sec)) {
      std::error_code fec;
      if (f.is_regular_file(fec) && !f.is_symlink(fec)) setMode(f.path().string(), kBlobMode);
    }
  }
}

std::string BlobStore::blobPath(const std::string& sha256) const {
  return blobDir_ + "/" + sha256.substr(0, 2) + "/" + sha256;
}

std::optional<std::uint64_t> BlobStore::blobSize(const std::string& sha256) const {
  if (!isSha256Hex(sha256)) return std::nullopt;
  struct stat st{};
  if (::stat(blobPath(sha256).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<BlobStore::StoredBlob> BlobStore::listBlobs() const {
  std::vector<StoredBlob> out;
  std::error_code ec;
  for (fs::directory_iterator shard(blobDir_, ec), end; !ec && shard != end; shard.increment(ec)) {
    std::string prefix = shard->path().filename().string();
    if (prefix.size() != 2 || !shard->is_directory(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(shard->path(), inner), e; !inner && it != e; it.increment(inner)) {
      std::string name = it->path().filename().string();
      if (!isSha256Hex(name) || name.compare(0, 2, prefix) != 0) continue;
      struct stat st{};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back({name, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)});
    }
  }
  return out;
}

bool BlobStore::removeBlob(const std::string& sha256, std::string* error) {
  if (!isSha256Hex(sha256)) return false;
  std::string path = blobPath(sha256);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = errnoText("unlink " + path);
    return false;
  }
  return true;
}

bool BlobStore::moveIntoPlace(const std::string& from, const std::string& to, std::string* error,
                              bool publicBlob) {
  std::string dir = fs::path(to).parent_path().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "create " + dir + ": " + ec.message();
    return false;
  }
  if (publicBlob) {
    // Made public only as it takes its final name: while it is being received it stays in tmp/.
    setMode(dir, kBlobFolderMode);
    if (::chmod(from.c_str(), kBlobMode) != 0) {
      *error = errnoText("chmod " + from);
      return false;
    }
  }
  if (!fsyncPath(from, false, error)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *error = errnoText("rename to " + to);
    return false;
  }
  return fsyncPath(dir, true, error);
}

bool BlobStore::adoptBlob(const std::string& tempPath, const std::string& sha256,
                          std::string* error) {
  return moveIntoPlace(tempPath, blobPath(sha256), error, true);
}

bool BlobStore::importFile(const std::string& path, std::string* sha256, std::uint64_t* size,
                           std::string* error) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = errnoText("open " + path);
    return false;
  }
  std::string temp = tempDir_ + "/import-" + randomHex(16) + ".part";
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    *error = errnoText("create " + temp);
    ::close(in);
    return false;
  }
  Sha256 hash;
  std::vector<char> buf(1 << 18);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errnoText("read " + path);
      ok = false;
      break;
    }
    if (n == 0) break;
    hash.update(buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *error = errnoText("write " + temp);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  ::close(out);
  if (ok) {
    *sha256 = hash.hexDigest();
    *size = total;
    ok = adoptBlob(temp, *sha256, error);
  }
  ::unlink(temp.c_str());
  return ok;
}

bool BlobStore::hasLauncher() const {
  struct stat st{};
  return ::stat(launcherPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> BlobStore::launcherRecord() const {
  int fd = ::open(launcherRecordPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16 << 10];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // A record holds a description of at most 64 KiB, in JSON: anything far larger is no record.
    if (text.size() > (1u << 20)) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

bool BlobStore::writeLauncherRecord(const std::string& text, std::string* error) {
  std::optional<std::string> temp = writeTemp(text, error);
  if (!temp) return false;
  if (moveIntoPlace(*temp, launcherRecordPath_, error)) return true;
  ::unlink(temp->c_str());
  return false;
}

std::optional<std::string> BlobStore::writeTemp(const std::string& content, std::string* error) {
  std::string temp = tempDir_ + "/write-" + randomHex(16) + ".part";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errnoText("create " + temp);
    return std::nullopt;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      *error = errnoText("write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  return temp;
}

}  // namespace tavu::svc
