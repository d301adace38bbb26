// Manifest paths on disk. A manifest path has "/" between its elements; on disk it lies under the
// install folder with the platform's separator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavu::install {

// True when a manifest path must not be written: ".." anywhere; absolute ("/" at the start, two
// separators at the start, a drive letter with a colon and a separator); a "\\?\" prefix or "\\"
// anywhere; and, per element (split on "/" and "\"): an empty element, ":" , one of < > " | ? * or a
// control character, a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or
// without an extension, any letter case), or a final dot or space. A release published from a real
// Windows folder never holds such a path.
bool unsafePath(std::string_view path);

// The manifest path in the platform's form, relative (Windows: "/" becomes "\").
std::filesystem::path nativeRelative(std::string_view manifestPath);

// The file on disk: the install folder joined with the native relative path.
std::filesystem::path targetPath(const std::filesystem::path& installDir, std::string_view manifestPath);

}  // namespace tavu::install
