/*
 * Takes one snapshot of the process list and narrows it in two steps: the file name, which the
 * snapshot already holds, then the full path, for which the process must be opened. The snapshot
 * and each opened process sit in a Handle, so early returns and skipped entries close them too.
 */
#include "platform/running.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace tavu::platform {

namespace {

bool sameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// A handle closed on every way out.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

bool runningFrom(const std::filesystem::path& image) {
  std::error_code ec;
  std::wstring want = std::filesystem::weakly_canonical(image, ec).wstring();
  if (ec || want.empty()) return false;
  // Both sides lose this prefix before they are compared, so \\?\C:\Games\Game.exe matches
  // C:\Games\Game.exe.
  if (want.rfind(LR"(\\?\)", 0) == 0) want = want.substr(4);
  const std::wstring name = image.filename().wstring();
  Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.h == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
    if (!sameText(entry.szExeFile, name)) continue;
    Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
    if (!process.h) continue;
    wchar_t path[MAX_PATH * 4];
    // Goes in as the buffer's capacity in characters and comes back as the path's length without
    // the null.
    DWORD size = DWORD(sizeof path / sizeof path[0]);
    if (!QueryFullProcessImageNameW(process.h, 0, path, &size)) continue;
    std::wstring got(path, size);
    if (got.rfind(LR"(\\?\)", 0) == 0) got = got.substr(4);
    if (sameText(got, want)) return true;
  }
  return false;
}

}  // namespace tavu::platform
