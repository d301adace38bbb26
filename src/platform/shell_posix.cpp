/*
 * Builds candidate browser paths from PATH without checking that they exist, and hands addresses
 * and folders alike to xdg-open. Its streams go to the null device, which keeps its messages out
 * of the launcher's output.
 */
#include "platform/shell.h"

#include <sstream>

#include "platform/folders.h"
#include "platform/process.h"

namespace tavu::platform {

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> dirs;
  std::stringstream path(getEnv("PATH"));
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty()) dirs.emplace_back(dir);
  std::vector<std::filesystem::path> out;
  // Names form the outer loop, so with PATH=/a:/b, /b/microsoft-edge comes before
  // /a/google-chrome.
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium"})
    for (const auto& d : dirs) out.push_back(d / name);
  return out;
}

bool startDefaultBrowser(const std::string& url, std::string& error) {
  StartOptions o;
  o.nullOutput = true;
  return startProcess("xdg-open", {url}, o, error).has_value();
}

bool startExplorer(const std::filesystem::path& folder, std::string& error) {
  StartOptions o;
  o.nullOutput = true;
  return startProcess("xdg-open", {folder.string()}, o, error).has_value();
}

}  // namespace tavu::platform
