// File operations with the launcher's permission bits and crash safety.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace tavu::platform {

// True when a file-status query on the path succeeds (the entry exists, whatever its kind).
bool statOK(const std::filesystem::path& p);

// What identifies one version of a file without reading it: its size and change times (and, on POSIX,
// its inode, which every atomic replacement changes). Empty when the file cannot be examined.
std::string fileStamp(const std::filesystem::path& p);

// Reads a whole regular file (through links); nothing when it cannot be read or is no regular file, so a
// FIFO, a device or a folder of that name never blocks or feeds the reader.
std::optional<std::string> readFile(const std::filesystem::path& p);

// Creates the folder and any missing parents with mode 0755. Gives false with a reason on failure.
bool makeFolders(const std::filesystem::path& p, std::string& error);

// Writes `text` to standard output exactly as given (Windows' text mode would turn "\n" into "\r\n").
// A failure (no standard output, as in a GUI process started without one) is ignored.
void writeStdout(const std::string& text);

// Replaces `p` with `data` so that a crash leaves either the old or the new content, never a mix:
// the data goes to a temporary file beside it, is flushed to disk, gets the permission bits `mode`
// (POSIX; ignored on Windows) and is renamed over `p` (on Windows also over a read-only `p`). The temporary
// file's name is new for every call and it is created exclusively, never through a link (POSIX: O_EXCL |
// O_NOFOLLOW; Windows: CREATE_NEW), so writers of one file at the same time all succeed and the last
// rename wins.
bool writeFileAtomic(const std::filesystem::path& p, const std::string& data, unsigned mode, std::string& error);

// Creates `p` anew for reading and writing, never through a link: an old entry of that name (a file or a
// link, never what a link points to) is removed first, and the file is created exclusively without following
// links (POSIX: O_EXCL | O_NOFOLLOW, mode 0666 less the umask; Windows: CREATE_NEW). The handle is not
// inherited by started programs. Nothing, with the system's reason, when it cannot be created.
std::FILE* createNewFile(const std::filesystem::path& p, std::string& error);

// Opens the existing regular file `p` for reading and writing, never through a link (POSIX: O_NOFOLLOW;
// Windows: the reparse point itself, refused when it is one), cuts it to its first `keep` bytes and
// positions it there, for appending. The handle is not inherited. Nothing, with the system's reason, when
// it is missing, a link or not a regular file.
std::FILE* openExistingFile(const std::filesystem::path& p, int64_t keep, std::string& error);

// Opens the regular file `p` for reading only, so that it can still be renamed over or deleted while it is
// open (Windows: FILE_SHARE_DELETE; POSIX allows it anyway): a file read as a source of another may be
// replaced by its own update meanwhile. The handle is not inherited. Nothing, with the reason, when it
// cannot be opened.
std::FILE* openForReading(const std::filesystem::path& p, std::string& error);

// Deletes the file or link `p` (never a folder), also when it is read-only: Windows refuses to delete a
// read-only file, so its attribute is cleared first (POSIX needs nothing: the folder's permission
// decides). A missing `p` is no failure. False with the system's reason otherwise.
bool removeFile(const std::filesystem::path& p, std::string& error);

// Renames the file `from` to `to`, replacing a file that is there, also a read-only one (Windows clears
// its attribute first; POSIX rename replaces it as it is). False with the system's reason; then a
// replaced file that was read-only may have lost the attribute.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Bytes free to this user on the volume that holds `p`; -1 with the system's reason when unknown.
int64_t freeSpace(const std::filesystem::path& p, std::string& error);

// Flushes a file's buffered and cached bytes to the disk. False with the system's reason on failure.
bool syncFile(std::FILE* f, std::string& error);

// Starts writing `length` bytes of `f` from `offset` to the disk, and waits until the `length` bytes
// before them are written (Linux: sync_file_range), so that a file written in such steps never holds
// more than two steps of unwritten bytes. Nothing where the system has no such call.
void startWriteback(std::FILE* f, int64_t offset, int64_t length);

// Flushes the bytes written to an unbuffered `f` so far to the disk (fdatasync; FlushFileBuffers). May run
// on one thread while another goes on writing. False when the system reports a failure.
bool flushWritten(std::FILE* f);

// True where flushFileSystem() exists (Linux).
bool canFlushFileSystem();
// Flushes every written byte of the file system that holds `folder` to the disk in one call (Linux:
// syncfs): for many small files, far cheaper than a flush of each. False with the system's reason on
// failure, and where the system has no such call.
bool flushFileSystem(const std::filesystem::path& folder, std::string& error);

// Makes a folder's entries (a rename into it) durable: fsync on POSIX; nothing on Windows, where
// renames are written through.
void syncFolder(const std::filesystem::path& folder);

// True when the entry itself is a link: a symbolic link on POSIX; on Windows a name-surrogate reparse
// point (a symbolic link, a junction or a mount point). Cloud-storage placeholders and deduplicated files
// are ordinary files and folders.
bool isLink(const std::filesystem::path& p);

// True where the file system ignores letter case in names (Windows).
bool pathsIgnoreCase();

}  // namespace tavu::platform
