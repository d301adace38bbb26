// Windows only: the text of the calling thread's last error, once, for every *_win.cpp file.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"

namespace tavu::platform {

inline std::string lastErrorText() {
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring w = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  return w.empty() ? "error " + std::to_string(code) : pathText(std::filesystem::path(w));
}

}  // namespace tavu::platform
