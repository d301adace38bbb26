// One holder at a time for a lock file, across processes: the system's own file lock (POSIX flock,
// Windows LockFileEx), which the system drops when the holder ends, however it ends. The file's mere
// existence means nothing: a lock file left behind by a killed holder is taken by the next one at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavu::platform {

class InstanceLock {
 public:
  enum class Result { taken, heldElsewhere, failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens `file` (creating it, never through a link on POSIX) and takes the lock without waiting: taken;
  // heldElsewhere when another open handle holds it (another process, or another InstanceLock of this
  // one); failed, with the system's reason, when the file cannot be opened or locked. The handle is not
  // inherited by started programs, so a game that outlives the launcher never holds the lock.
  Result take(const std::filesystem::path& file, std::string& error);

  bool held() const { return handle_ != kNone; }

  // Gives the lock up (for a launcher that hands the data folder to its successor).
  void release();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // a file descriptor on POSIX, a HANDLE on Windows
};

}  // namespace tavu::platform
