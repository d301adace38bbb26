// Manifest paths on disk. A manifest path has "/" between its elements; on disk it lies under the
// install folder with the platform's separator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/paths.h"

namespace tavu::install {

// The manifest path in the platform's form, relative (Windows: "/" becomes "\").
std::filesystem::path nativeRelative(std::string_view manifestPath);

// The file on disk: the install folder joined with the native relative path.
std::filesystem::path targetPath(const std::filesystem::path& installDir, std::string_view manifestPath);

// The staging folder in the install folder: the download's part files and its journal.
std::filesystem::path stagingFolder(const std::filesystem::path& installDir);

}  // namespace tavu::install
