#include "platform/files.h"

#include <windows.h>

#include "platform/folders.h"

namespace tavu::platform {

namespace {
std::string lastError() {
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring w = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  return w.empty() ? "error " + std::to_string(code) : pathText(std::filesystem::path(w));
}
}  // namespace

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
    error = "open " + pathText(tmp) + ": " + lastError();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size() &&
            FlushFileBuffers(h);
  if (!ok) error = "write " + pathText(tmp) + ": " + lastError();
  CloseHandle(h);
  if (ok && !MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "rename " + pathText(p) + ": " + lastError();
    ok = false;
  }
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

}  // namespace tavu::platform
