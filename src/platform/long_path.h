// Windows paths beyond MAX_PATH (260 characters): the file layer hands the system absolute paths in
// their extended form ("\\?\C:\..." or "\\?\UNC\server\share\..."), which the system takes as they are,
// up to about 32,767 characters, without the Win32 clean-up it applies to ordinary paths. So the clean-up
// is done here, the same way: "/" becomes "\", empty and "." elements go, ".." takes away the element
// before it (never the drive or the share), and trailing dots and spaces leave every element.
// A pure function of its text, so it is tested on every platform.
#pragma once

#include <string>

namespace tavu::platform {

// The extended form of an absolute Windows path: a drive path ("C:\x", "C:/x") or a UNC path
// ("\\server\share\x"). A path already in the extended or device form ("\\?\", "\\.\", "\??\") is given
// back unchanged. Anything else (relative, drive-relative "C:x", rooted "\x", a UNC path without a
// share) is given back unchanged too: the caller makes it absolute first (GetFullPathNameW).
std::wstring extendedPath(const std::wstring& path);

}  // namespace tavu::platform
