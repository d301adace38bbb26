/*
 * Does the file work through POSIX descriptors, so that a check and the use that follows it
 * concern the same open file. Whole-file writes go to a temporary neighbour that is renamed into
 * place, and the folder is then synced. The functions that return a FILE open a descriptor with
 * strict flags first and wrap it last; from then on the stream owns the descriptor. Failures are
 * reported through errno texts, and interrupted reads and writes are repeated.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <random>

namespace tavu::platform {

namespace {

// A name beside `p` that no other call, of this process or another, is using: the process id, a count
// of this process's calls and a random number.
std::filesystem::path temporaryName(const std::filesystem::path& p) {
  // The count separates the calls of this process, and the salt, drawn once, separates it from a
  // process with the same id, such as one that left a file behind earlier. For "a.json" the first
  // call in process 4321 gives "a.json.tmp-4321-0-" and 16 hex digits.
  static std::atomic<uint64_t> calls{0};
  static const uint64_t salt = [] {
    std::random_device r;
    return (uint64_t(r()) << 32) ^ r();
  }();
  char text[80];
  std::snprintf(text, sizeof text, ".tmp-%ld-%llu-%016llx", long(::getpid()),
                static_cast<unsigned long long>(calls.fetch_add(1)), static_cast<unsigned long long>(salt));
  std::filesystem::path tmp = p;
  tmp += text;
  return tmp;
}

}  // namespace

bool statOK(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::optional<std::string> readFile(const std::filesystem::path& p) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below as no regular file.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Asks the open descriptor rather than the path, so the file checked is the file read even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  // The size is only a hint for the allocation; the loop reads until end of file, so a file that
  // grows or shrinks meanwhile is still handled.
  out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

bool makeFolders(const std::filesystem::path& p, std::string& error) {
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    // The root needs no creating, and a trailing slash yields an empty last part: "/srv/tavu/"
    // makes only "/srv" and "/srv/tavu".
    if (part.empty() || part == "/") continue;
    // EEXIST is accepted because another process may create the same folder at this moment. It is
    // also what a plain file of that name gives, hence the check after the loop.
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "mkdir " + cur.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "mkdir " + p.string() + ": not a folder";
    return false;
  }
  return true;
}

void writeStdout(const std::string& text) {
  const char* d = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(1, d, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    d += n;
    left -= size_t(n);
  }
}

std::string fileStamp(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return {};
  // The change time is part of the stamp because a program can set the modification time back, but
  // not this one, when it rewrites a file at the same size.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

bool writeFileAtomic(const std::filesystem::path& p, const std::string& data, unsigned mode, std::string& error) {
  // Being in the same folder keeps the temporary file on the same file system, without which
  // rename could not replace the target in one step.
  const std::filesystem::path tmp = temporaryName(p);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "open " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  const char* d = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, d, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "write " + tmp.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    d += n;
    left -= size_t(n);
  }
  // The bits are set explicitly: the creation mode is narrowed by the umask.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "write " + tmp.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Must come after the fsync: renamed earlier, a crash could leave `p` naming a file whose data
  // never reached the disk.
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    error = "rename " + p.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  syncFolder(p.parent_path());  // the rename itself survives a power cut
  return true;
}

std::FILE* createNewFile(const std::filesystem::path& p, std::string& error) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return nullptr;
  }
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // Unlike fopen, fdopen does not truncate for "w"; the mode only has to agree with the O_RDWR of
  // the descriptor.
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

std::FILE* openForReading(const std::filesystem::path& p, std::string& error) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

std::FILE* openExistingFile(const std::filesystem::path& p, int64_t keep, std::string& error) {
  int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  // ftruncate leaves the file position at 0, so the seek is needed for appending. `keep` should
  // not exceed the file's size, since a shorter file is lengthened with zero bytes: 40 bytes with
  // a `keep` of 100 become 100.
  if (::ftruncate(fd, off_t(keep)) != 0 || ::lseek(fd, off_t(keep), SEEK_SET) != off_t(keep)) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "r+b");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool removeFile(const std::filesystem::path& p, std::string& error) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    error = "delete " + p.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  // Both paths must be on one file system; rename fails across two, and nothing is copied instead.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = "rename " + from.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int64_t freeSpace(const std::filesystem::path& p, std::string& error) {
  std::error_code ec;
  auto info = std::filesystem::space(p, ec);
  if (ec) {
    error = ec.message();
    return -1;
  }
  return int64_t(info.available);
}

bool syncFile(std::FILE* f, std::string& error) {
  // The order matters: fsync covers only what the kernel already has, so the stream's own buffer
  // is emptied first.
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

void startWriteback(std::FILE* f, int64_t offset, int64_t length) {
#ifdef __linux__
  ::sync_file_range(::fileno(f), off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
  // With steps of 8 MiB, the call at offset 16 MiB starts bytes 16 to 24 and waits for 8 to 16.
  // The first step has nothing before it, and the test keeps the offset from going negative.
  if (offset >= length)
    ::sync_file_range(::fileno(f), off64_t(offset - length), off64_t(length),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#else
  (void)f, (void)offset, (void)length;
#endif
}

// There is no fflush here, so bytes still in a stream buffer would be missed; that is why `f` must
// be unbuffered.
bool flushWritten(std::FILE* f) { return ::fdatasync(::fileno(f)) == 0; }

#ifdef __linux__
bool canFlushFileSystem() { return true; }

bool flushFileSystem(const std::filesystem::path& folder, std::string& error) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::syncfs(fd) == 0;
  // Read before the close below, which could change errno.
  if (!ok) error = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}
#else
bool canFlushFileSystem() { return false; }

bool flushFileSystem(const std::filesystem::path&, std::string& error) {
  error = "not available";
  return false;
}
#endif

void syncFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool isLink(const std::filesystem::path& p) {
  struct stat st;
  // lstat looks at the entry itself, where stat would follow the link; a missing entry gives
  // false.
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool pathsIgnoreCase() { return false; }

}  // namespace tavu::platform
