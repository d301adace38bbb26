/*
 * Keeps the lock as an open file handle: take stores the handle only once the lock is granted and
 * closes it on both refusal paths, and release or the destructor closes it later.
 */
#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win_error.h"
#include "platform/win_path.h"

namespace tavu::platform {

InstanceLock::~InstanceLock() {
  if (handle_ != kNone) CloseHandle(HANDLE(handle_));  // the lock goes with the handle
}

void InstanceLock::release() {
  if (handle_ != kNone) CloseHandle(HANDLE(handle_));
  handle_ = kNone;
}

InstanceLock::Result InstanceLock::take(const std::filesystem::path& file, std::string& error) {
  if (handle_ != kNone) return Result::taken;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  // Sharing is wide open so that a second holder can still open the file and is turned away by
  // LockFileEx as heldElsewhere, not here as failed.
  HANDLE h = CreateFileW(longPath(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + pathText(file) + ": " + lastErrorText();
    return Result::failed;
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
      CloseHandle(h);
      return Result::heldElsewhere;
    }
    // The text is built before CloseHandle, which could change the last error.
    error = "lock " + pathText(file) + ": " + lastErrorText();
    CloseHandle(h);
    return Result::failed;
  }
  handle_ = intptr_t(h);
  return Result::taken;
}

}  // namespace tavu::platform
