/*
 * Decides what a failed start means: fatal for the browser, with the address shown, and ignored
 * for a folder.
 */
#include "platform/shell.h"

#include "platform/fatal.h"

namespace tavu::platform {

void openDefaultBrowser(const std::string& url, std::string_view failureText) {
  std::string error;
  if (!startDefaultBrowser(url, error)) fatal(std::string(failureText) + url);
}

void openPath(const std::filesystem::path& folder) {
  std::string error;
  startExplorer(folder, error);
}

}  // namespace tavu::platform
