/*
 * Opens or creates the key under the current user and stores the folder as a string value.
 */
#include "platform/registry.h"

#include <windows.h>

#include <string>

namespace tavu::platform {

void recordInstallLocation(const std::filesystem::path& installDir) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring value = installDir.wstring();
  // The size is in bytes and includes the terminating null: 10 characters are stored as 22 bytes.
  RegSetValueExW(key, kRegistryInstallDir, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace tavu::platform
