// Where an uninstaller finds the game: the install folder, written under the launcher's own key
// (Windows: HKCU\Software\TAVU, value "InstallDir"). Elsewhere there is no such place and nothing is written.
#pragma once

#include <filesystem>

namespace tavu::platform {

inline constexpr const wchar_t* kRegistryKey = L"Software\\TAVU";
inline constexpr const wchar_t* kRegistryInstallDir = L"InstallDir";

// Writes the install folder; a failure is ignored (the launcher itself never reads the value back).
void recordInstallLocation(const std::filesystem::path& installDir);

}  // namespace tavu::platform
