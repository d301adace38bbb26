#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "platform/folders.h"
#include "platform/win_error.h"

namespace tavu::platform {

bool makeFolders(const std::filesystem::path& p, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec && !std::filesystem::is_directory(p)) {
    error = "mkdir " + pathText(p) + ": " + ec.message();
    return false;
  }
  return true;
}

void writeStdout(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
}

std::string fileStamp(const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return {};
  auto pair = [](DWORD high, DWORD low) { return std::to_string((uint64_t(high) << 32) | low); };
  return pair(a.nFileSizeHigh, a.nFileSizeLow) + ":" +
         pair(a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime) + ":" +
         pair(a.ftCreationTime.dwHighDateTime, a.ftCreationTime.dwLowDateTime);
}

bool writeFileAtomic(const std::filesystem::path& p, const std::string& data, unsigned, std::string& error) {
  std::filesystem::path tmp = p;
  tmp += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + pathText(tmp) + ": " + lastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size() &&
            FlushFileBuffers(h);
  if (!ok) error = "write " + pathText(tmp) + ": " + lastErrorText();
  CloseHandle(h);
  if (ok && !MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "rename " + pathText(p) + ": " + lastErrorText();
    ok = false;
  }
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

std::FILE* openExistingFile(const std::filesystem::path& p, int64_t keep, std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    error = "not a regular file";
    CloseHandle(h);
    return nullptr;
  }
  LARGE_INTEGER at;
  at.QuadPart = keep;
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    error = lastErrorText();
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    error = "cannot open the file";
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "r+b");
  if (!f) {
    error = "cannot open the file";
    _close(fd);
  }
  return f;
}

int64_t freeSpace(const std::filesystem::path& p, std::string& error) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) {
    error = lastErrorText();
    return -1;
  }
  return int64_t(available.QuadPart);
}

std::FILE* createNewFile(const std::filesystem::path& p, std::string& error) {
  // A link of that name goes as an entry: a file link by DeleteFile, a folder link or junction by
  // RemoveDirectory; neither touches what it points to.
  DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    bool removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
                       ? RemoveDirectoryW(p.c_str())
                       : DeleteFileW(p.c_str());
    if (!removed) {
      error = lastErrorText();
      return nullptr;
    }
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};  // not inherited
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = lastErrorText();
    return nullptr;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    error = "cannot open the file";
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "w+b");
  if (!f) {
    error = "cannot open the file";
    _close(fd);
  }
  return f;
}

bool syncFile(std::FILE* f, std::string& error) {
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
  HANDLE h = FindFirstFileW(p.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(fd.dwReserved0);
}

bool pathsIgnoreCase() { return true; }

}  // namespace tavu::platform
