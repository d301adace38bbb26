// What kind of failure a file operation met, for the failures that the player can act on: a full volume,
// a file that another program holds, a place the launcher may not write to.
#pragma once

namespace tavu::platform {

enum class FileFault { other, noSpace, inUse, denied };

// The kind of the calling thread's last failed file operation — of this layer or of the C library. Valid
// right after the failure, before any other system call.
FileFault lastFileFault();

// The kind of the calling thread's last failed replaceFile (files.h). On Windows a target that cannot be
// replaced for want of access is, all but always, a file that another program holds open without
// sharing its deletion (the launcher clears read-only attributes first); POSIX renames over open files.
FileFault lastReplaceFault();

// The kind of a POSIX error number (errno); Windows' C library sets these too.
FileFault faultOfErrno(int error);

}  // namespace tavu::platform
