/*
 * Sorts errno values into failure kinds with one table, used for replacements as well; an error
 * the table does not list becomes FileFault::other.
 */
#include "platform/file_fault.h"

#include <cerrno>

namespace tavu::platform {

FileFault faultOfErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileFault::noSpace;
    case ETXTBSY:
    case EBUSY: return FileFault::inUse;
    case EACCES:
    case EPERM:
    case EROFS: return FileFault::denied;
    default: return FileFault::other;
  }
}

FileFault lastFileFault() { return faultOfErrno(errno); }

FileFault lastReplaceFault() { return lastFileFault(); }

}  // namespace tavu::platform
