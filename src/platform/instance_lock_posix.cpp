#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavu::platform {

InstanceLock::~InstanceLock() {
  if (handle_ != kNone) ::close(int(handle_));
}

void InstanceLock::release() {
  if (handle_ != kNone) ::close(int(handle_));
  handle_ = kNone;
}

InstanceLock::Result InstanceLock::take(const std::filesystem::path& file, std::string& error) {
  if (handle_ != kNone) return Result::taken;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "open " + file.string() + ": " + std::strerror(errno);
    return Result::failed;
  }
  // flock belongs to this open file, not to the process: a second open of the same file, even in this
  // process, is refused too, and the lock goes with the last close of this descriptor.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::heldElsewhere;
    error = "lock " + file.string() + ": " + std::strerror(e);
    return Result::failed;
  }
  handle_ = fd;
  return Result::taken;
}

}  // namespace tavu::platform
