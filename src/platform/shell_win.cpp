#include "platform/shell.h"

#include "platform/folders.h"
#include "platform/process.h"

namespace tavu::platform {

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string v = getEnv(var);
    if (v.empty()) continue;
    auto base = pathFromText(v);
    out.push_back(base / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe");
    out.push_back(base / L"Google" / L"Chrome" / L"Application" / L"chrome.exe");
  }
  return out;
}

bool startDefaultBrowser(const std::string& url, std::string& error) {
  StartOptions o;
  o.hideWindow = true;
  return startProcess(L"rundll32", {"url.dll,FileProtocolHandler", url}, o, error).has_value();
}

bool startExplorer(const std::filesystem::path& folder, std::string& error) {
  return startProcess(L"explorer", {pathText(folder)}, StartOptions{}, error).has_value();
}

}  // namespace tavu::platform
