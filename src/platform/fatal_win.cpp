#include "platform/fatal.h"

#include <windows.h>

#include <cstdlib>

#include "platform/folders.h"

namespace tavu::platform {

void fatal(const std::string& message) {
  std::wstring text = pathFromText(message).wstring();
  // user32 is resolved here rather than linked, so a launcher that never fails never loads it.
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    if (auto box = reinterpret_cast<MessageBoxWFn>(GetProcAddress(user32, "MessageBoxW")))
      box(nullptr, text.c_str(), L"TAVU", 0x10);
  }
  ExitProcess(1);
}

}  // namespace tavu::platform
