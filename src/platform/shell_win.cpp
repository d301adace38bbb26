/*
 * Builds candidate browser paths from environment variables without checking that they exist, and
 * starts Windows programs for addresses and folders. Both starters report whether the program
 * started, not whether it then opened anything.
 */
#include "platform/shell.h"

#include <windows.h>

#include "platform/folders.h"
#include "platform/process.h"

namespace tavu::platform {

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string v = getEnv(var);
    // An empty base would turn the candidates into relative paths, resolved against the current
    // folder.
    if (v.empty()) continue;
    auto base = pathFromText(v);
    out.push_back(base / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe");
    out.push_back(base / L"Google" / L"Chrome" / L"Application" / L"chrome.exe");
  }
  return out;
}

namespace {

// Programs of Windows itself by their full paths: a search would look in the launcher's own folder
// first, where a planted rundll32.exe would run instead.
std::filesystem::path systemProgram(const wchar_t* name, bool windowsFolder) {
  wchar_t dir[MAX_PATH + 1];
  // explorer.exe lies in the Windows folder itself, rundll32.exe in the system folder below it.
  UINT n = windowsFolder ? GetWindowsDirectoryW(dir, MAX_PATH + 1) : GetSystemDirectoryW(dir, MAX_PATH + 1);
  // On success n is the length without the null; if the buffer is too small, n is the size needed
  // and dir holds no usable path.
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(name);
  return std::filesystem::path(std::wstring(dir, n)) / name;
}

}  // namespace

bool startDefaultBrowser(const std::string& url, std::string& error) {
  StartOptions o;
  o.hideWindow = true;
  return startProcess(systemProgram(L"rundll32.exe", false), {"url.dll,FileProtocolHandler", url}, o, error)
      .has_value();
}

bool startExplorer(const std::filesystem::path& folder, std::string& error) {
  return startProcess(systemProgram(L"explorer.exe", true), {pathText(folder)}, StartOptions{}, error).has_value();
}

}  // namespace tavu::platform
