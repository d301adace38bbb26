#include "blobstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

BlobStore::BlobStore(const std::string& dataDir)
    : blobDir_(dataDir + "/blobs"),
      tempDir_(dataDir + "/tmp"),
      launcherPath_(dataDir + "/launcher/tavu-launcher.zip") {
  makeDirs(blobDir_);
  makeDirs(tempDir_);
  makeDirs(dataDir + "/launcher");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tempDir_, ec)) {
    std::error_code rec;
    fs::remove_all(e.path(), rec);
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

bool BlobStore::moveIntoPlace(const std::string& from, const std::string& to, std::string* error) {
  std::string dir = fs::path(to).parent_path().string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "create " + dir + ": " + ec.message();
    return false;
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
  return moveIntoPlace(tempPath, blobPath(sha256), error);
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

bool BlobStore::adoptLauncher(const std::string& tempPath, std::string* error) {
  return moveIntoPlace(tempPath, launcherPath_, error);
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
