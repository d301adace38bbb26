// Windows pickers: `powershell -NoProfile -STA -Command <script>` with a Windows Forms dialog; the
// console window stays hidden, the dialog shows.
#include "platform/pickers.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

namespace tavu::platform {

namespace {

// powershell.exe as the folders of PATH find it, in their order; the bare name (CreateProcess's own
// search) when PATH holds none.
std::filesystem::path powershell() {
  std::wstring path = pathFromText(getEnv("PATH")).wstring();
  wchar_t found[MAX_PATH + 1];
  DWORD n = path.empty() ? 0 : SearchPathW(path.c_str(), L"powershell.exe", nullptr, MAX_PATH + 1, found, nullptr);
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"powershell");
  return std::filesystem::path(std::wstring(found, n));
}

}  // namespace

std::string showPicker(PickKind kind, std::string_view folderTitle) {
  std::string script = kind == PickKind::zipFile ? std::string(kZipDialogScript) : folderDialogScript(folderTitle);
  std::string ignored;
  return runCapture(powershell(), {"-NoProfile", "-STA", "-Command", std::string(script)}, ignored).value_or("");
}

}  // namespace tavu::platform
