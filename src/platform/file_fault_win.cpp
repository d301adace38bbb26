#include "platform/file_fault.h"

#include <windows.h>

#include <cerrno>

namespace tavu::platform {

FileFault faultOfErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG: return FileFault::noSpace;
    case EBUSY:
    case ETXTBSY: return FileFault::inUse;
    case EACCES:
    case EPERM:
    case EROFS: return FileFault::denied;
    default: return FileFault::other;
  }
}

FileFault lastFileFault() {
  // The system's own code first: the C library maps both a sharing violation and a denied access to
  // EACCES, and only the code tells the file held by the running game from a folder the launcher may not
  // write to.
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack
      return FileFault::noSpace;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return FileFault::inUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FileFault::denied;
    default: return faultOfErrno(errno);
  }
}

FileFault lastReplaceFault() {
  if (GetLastError() == ERROR_ACCESS_DENIED) return FileFault::inUse;
  return lastFileFault();
}

}  // namespace tavu::platform
