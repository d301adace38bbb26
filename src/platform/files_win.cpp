/*
 * Carries out file reads, writes, renames and deletions through Win32 handles, with paths going
 * through longPath on their way to the system. writeFileAtomic and replaceFile both end in
 * moveReplacing, whose mutex serves the whole process. The functions that return a C stream open a
 * handle under their own sharing and link rules, then give it up to streamOf. Failures come back
 * as a return value, and the system's error text is taken before the cleanup calls that could
 * overwrite it.
 */
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <mutex>
#include <random>

#include "platform/folders.h"
#include "platform/long_path.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace tavu::platform {

namespace {

bool hasPrefix(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

// Windows refuses to delete, or to rename over, a read-only file: the attribute goes first.
void clearReadOnly(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  // Only the read-only bit is dropped; hidden, system and other attributes stay. A missing file is
  // left for the caller's next call to report.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

// Renames `from` over `to`, read-only or not. Windows refuses ("access denied") a rename over a file that
// another rename is replacing at that moment, so this process's renames take turns; other processes
// cannot write the launcher's files while it holds the data folder's lock.
bool moveReplacing(const std::wstring& from, const std::wstring& to) {
  static std::mutex turns;
  std::lock_guard lock(turns);
  // Done under the lock, so no other rename of this process comes between clearing the attribute
  // and the move.
  clearReadOnly(to);
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy,
  // which would not be atomic.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A name beside `p` that no other call, of this process or another, is using.
std::filesystem::path temporaryName(const std::filesystem::path& p) {
  // The counter tells apart calls of this process, the process id tells apart running processes,
  // and the salt guards against leftovers of an earlier process with the same id.
  static std::atomic<uint64_t> calls{0};
  static const uint64_t salt = [] {
    std::random_device r;
    return (uint64_t(r()) << 32) ^ r();
  }();
  // The longest text is 5 + 10 + 1 + 20 + 1 + 16 = 53 characters and a terminator, so 80 is
  // enough.
  wchar_t text[80];
  swprintf(text, 80, L".tmp-%lu-%llu-%016llx", static_cast<unsigned long>(GetCurrentProcessId()),
           static_cast<unsigned long long>(calls.fetch_add(1)), static_cast<unsigned long long>(salt));
  std::filesystem::path tmp = p;
  // Appends to the file name itself, so the temporary file is in the target's folder and the later
  // rename stays on one volume.
  tmp += text;
  return tmp;
}

// Takes ownership of `h` in every case. Once _open_osfhandle succeeds the descriptor owns the
// handle, so from there _close, or fclose on the returned stream, closes both.
std::FILE* streamOf(HANDLE h, int flags, const char* mode, std::string& error) {
  int fd = _open_osfhandle(intptr_t(h), flags);
  if (fd < 0) {
    error = "cannot open the file";
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    error = "cannot open the file";
    _close(fd);
  }
  return f;
}

}  // namespace

std::wstring longPath(const std::filesystem::path& p) {
  const std::wstring w = p.wstring();
  if (w.empty()) return w;
  std::wstring e = extendedPath(w);
  if (hasPrefix(e, L"\\\\?\\") || hasPrefix(e, L"\\\\.\\") || hasPrefix(e, L"\\??\\")) return e;
  // The size query counts the terminator, the filling call does not: "C:\ab" gives n = 6, then got
  // = 5. So got >= n means the result no longer fitted, as when the current folder changed in
  // between.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  return extendedPath(full);
}

// The attributes are those of the entry itself, so a link whose target is missing still counts as
// present.
bool statOK(const std::filesystem::path& p) { return GetFileAttributesW(longPath(p).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<std::string> readFile(const std::filesystem::path& p) {
  // Full sharing lets others write, rename or delete the file during the read. Links are followed,
  // since FILE_FLAG_OPEN_REPARSE_POINT is not given.
  HANDLE h = CreateFileW(longPath(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  BY_HANDLE_FILE_INFORMATION info;
  // The type test keeps out devices and pipes, which can be opened by name too. An empty file
  // passes and gives an empty string, not nullopt.
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.emplace();
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
        // A failed read drops the pieces gathered so far, so the caller never takes a cut content
        // for the whole.
        out.reset();
        break;
      }
      if (got == 0) break;
      out->append(buf, got);
    }
  }
  CloseHandle(h);
  return out;
}

bool makeFolders(const std::filesystem::path& p, std::string& error) {
  const std::wstring full = longPath(p);
  // The root that exists by itself: "\\?\C:\" or "\\?\UNC\server\share\".
  size_t start = 0;
  if (hasPrefix(full, L"\\\\?\\UNC\\")) {
    // The prefix has 8 characters, so the search begins at the server name. For
    // "\\?\UNC\srv\data\a" the separators are at 11 and 16, and start becomes 17, just past the
    // share.
    start = full.find(L'\\', 8);
    start = start == std::wstring::npos ? full.size() : full.find(L'\\', start + 1);
    start = start == std::wstring::npos ? full.size() : start + 1;
  } else if (hasPrefix(full, L"\\\\?\\") && full.size() >= 7) {
    start = 7;
  }
  // Runs up to and including size(), so the last folder is made without a trailing backslash.
  // "\\?\C:\a\b" has 10 characters: the prefixes tried end at 8 ("\\?\C:\a") and at 10 (the whole
  // path).
  for (size_t at = start; at <= full.size(); at++) {
    if (at < full.size() && full[at] != L'\\') continue;
    if (at == start) continue;
    const std::wstring prefix = full.substr(0, at);
    DWORD attrs = GetFileAttributesW(prefix.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    // Another thread or process may make the folder after the check above. A plain file of that
    // name gives the same error code and is caught by the final check below.
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = "mkdir " + pathText(p) + ": " + lastErrorText();
      return false;
    }
  }
  DWORD attrs = GetFileAttributesW(full.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "mkdir " + pathText(p) + ": not a folder";
    return false;
  }
  return true;
}

void writeStdout(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A process without a standard output, such as a windowed program, has a null handle here; the
  // text is then dropped.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
}

// Joins size, last write time and creation time, so a change in any of them changes the stamp.
// Each pair of 32-bit halves becomes one number: high 1 and low 5 give 4294967301. An empty stamp
// means the attributes could not be read.
std::string fileStamp(const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(longPath(p).c_str(), GetFileExInfoStandard, &a)) return {};
  auto pair = [](DWORD high, DWORD low) { return std::to_string((uint64_t(high) << 32) | low); };
  return pair(a.nFileSizeHigh, a.nFileSizeLow) + ":" +
         pair(a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime) + ":" +
         pair(a.ftCreationTime.dwHighDateTime, a.ftCreationTime.dwLowDateTime);
}

bool writeFileAtomic(const std::filesystem::path& p, const std::string& data, unsigned, std::string& error) {
  const std::filesystem::path tmp = temporaryName(p);
  const std::wstring tmpLong = longPath(tmp), target = longPath(p);
  // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: never an existing entry, never through a link.
  HANDLE h = CreateFileW(tmpLong.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + pathText(tmp) + ": " + lastErrorText();
    return false;
  }
  DWORD written = 0;
  // The flush comes before the rename: otherwise a power loss could leave the target's name on
  // data that never reached the disk. A short write counts as a failure.
  bool ok = WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size() &&
            FlushFileBuffers(h);
  if (!ok) error = "write " + pathText(tmp) + ": " + lastErrorText();
  // The handle shares nothing, so it must be closed before the file can be renamed or deleted.
  CloseHandle(h);
  if (ok && !moveReplacing(tmpLong, target)) {
    error = "rename " + pathText(p) + ": " + lastErrorText();
    ok = false;
  }
  if (!ok) DeleteFileW(tmpLong.c_str());
  return ok;
}

bool removeFile(const std::filesystem::path& p, std::string& error) {
  const std::wstring lp = longPath(p);
  DWORD attrs = GetFileAttributesW(lp.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return true;  // nothing there
  clearReadOnly(lp);
  // A folder link or junction goes as an entry; a real folder is not a file.
  bool removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? RemoveDirectoryW(lp.c_str())
                                                                                            : DeleteFileW(lp.c_str());
  if (!removed) {
    DWORD e = GetLastError();
    // The file went away after the attribute check, which is the wanted outcome.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
    error = "delete " + pathText(p) + ": " + lastErrorText();
    return false;
  }
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (!moveReplacing(longPath(from), longPath(to))) {
    error = "rename " + pathText(from) + ": " + lastErrorText();
    return false;
  }
  return true;
}

std::FILE* openExistingFile(const std::filesystem::path& p, int64_t keep, std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  HANDLE h = CreateFileW(longPath(p).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // The open flag above opens a link itself rather than its target, so this test can see and
  // refuse it.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    error = "not a regular file";
    CloseHandle(h);
    return nullptr;
  }
  LARGE_INTEGER at;
  at.QuadPart = keep;
  // SetEndOfFile cuts at the file pointer, so the order matters. With keep = 1000 a file of 1500
  // bytes loses its last 500, and the stream goes on writing at 1000; a larger `keep` lengthens
  // the file.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    error = lastErrorText();
    CloseHandle(h);
    return nullptr;
  }
  return streamOf(h, _O_RDWR | _O_BINARY, "r+b", error);
}

int64_t freeSpace(const std::filesystem::path& p, std::string& error) {
  ULARGE_INTEGER available;
  std::wstring folder = longPath(p);
  // GetDiskFreeSpaceExW requires the trailing backslash for a network share.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    error = lastErrorText();
    // Negative, so that a failure differs from a full disk, which gives 0.
    return -1;
  }
  return int64_t(available.QuadPart);
}

std::FILE* createNewFile(const std::filesystem::path& p, std::string& error) {
  // A link of that name goes as an entry: a file link by DeleteFile, a folder link or junction by
  // RemoveDirectory; neither touches what it points to.
  const std::wstring lp = longPath(p);
  DWORD attrs = GetFileAttributesW(lp.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    clearReadOnly(lp);  // a read-only part file left behind is replaced too
    // A real folder goes to DeleteFileW, which refuses it, so it is reported as an error and kept.
    bool removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
                       ? RemoveDirectoryW(lp.c_str())
                       : DeleteFileW(lp.c_str());
    if (!removed) {
      error = lastErrorText();
      return nullptr;
    }
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  // CREATE_NEW fails if an entry of that name appeared since the removal, so an existing file is
  // never opened here.
  HANDLE h = CreateFileW(lp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return nullptr;
  }
  return streamOf(h, _O_RDWR | _O_BINARY, "w+b", error);
}

std::FILE* openForReading(const std::filesystem::path& p, std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  HANDLE h = CreateFileW(longPath(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return nullptr;
  }
  return streamOf(h, _O_RDONLY | _O_BINARY, "rb", error);
}

bool syncFile(std::FILE* f, std::string& error) {
  // Two buffers are emptied in turn: fflush hands the stream's bytes to the system, then
  // FlushFileBuffers sends them to the disk.
  if (std::fflush(f) != 0) {
    error = "cannot write the file";
    return false;
  }
  HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
    error = lastErrorText();
    return false;
  }
  return true;
}

// Windows has no call that starts a file's write-back without waiting for it.
void startWriteback(std::FILE*, int64_t, int64_t) {}

// Leaves out fflush, so bytes still in the stream's own buffer are not covered; flush the stream
// first if they matter.
bool flushWritten(std::FILE* f) {
  HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

// Flushing a whole volume takes administrator rights on Windows: files are flushed one by one.
bool canFlushFileSystem() { return false; }

bool flushFileSystem(const std::filesystem::path&, std::string& error) {
  error = "not available";
  return false;
}

void syncFolder(const std::filesystem::path&) {}

bool isLink(const std::filesystem::path& p) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(longPath(p).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  // Not every reparse point is a link: cloud placeholders are reparse points too. Symbolic links
  // and junctions carry the name surrogate bit in their tag, and dwReserved0 holds a tag only when
  // the attribute is set.
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(fd.dwReserved0);
}

bool pathsIgnoreCase() { return true; }

}  // namespace tavu::platform
