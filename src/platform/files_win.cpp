#include "platform/files.h"

#include <windows.h>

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

}  // namespace tavu::platform
