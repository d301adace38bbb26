// Windows only: the form of a path that the file layer hands the system's file calls.
#pragma once

#include <filesystem>
#include <string>

namespace tavu::platform {

// The absolute, extended ("\\?\") form of `p` (a relative path is made absolute against the current
// folder first), so that paths of 260 characters and more work whatever the system's long-path setting.
// A device path ("\\.\") stays as it is.
std::wstring longPath(const std::filesystem::path& p);

}  // namespace tavu::platform
