// The player's own programs: installed browsers, the default browser and the file explorer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::platform {

// Browsers that can show the page in an app window, in the order they are tried.
// Windows: for "ProgramFiles(x86)", "ProgramFiles", "LocalAppData" (when set), Edge then Chrome under
// Microsoft\Edge\Application\msedge.exe and Google\Chrome\Application\chrome.exe.
// Linux: microsoft-edge, google-chrome, chromium in each folder of PATH, in that order.
std::vector<std::filesystem::path> browserCandidates();

// Asks the default browser to open `url` (Windows: rundll32 url.dll,FileProtocolHandler; Linux:
// xdg-open), without waiting. Gives false when the opener cannot be started.
bool startDefaultBrowser(const std::string& url, std::string& error);

// Opens a folder in the file explorer (explorer / xdg-open), without waiting. Gives false when the
// explorer cannot be started.
bool startExplorer(const std::filesystem::path& folder, std::string& error);

// Opens `url` in the default browser without waiting; ends the launcher through fatal with
// `failureText` followed by the address when the opener cannot be started.
void openDefaultBrowser(const std::string& url, std::string_view failureText);

// Opens a folder in the file explorer; a failure to start it is ignored.
void openPath(const std::filesystem::path& folder);

}  // namespace tavu::platform
