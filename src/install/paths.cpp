/*
 * Turns a manifest path into a path under the install folder, converting its elements one by one
 * and joining them.
 */
#include "install/paths.h"

#include "platform/folders.h"

namespace tavu::install {

std::filesystem::path nativeRelative(std::string_view manifestPath) {
  std::filesystem::path out;
  size_t start = 0;
  for (size_t i = 0; i <= manifestPath.size(); i++) {
    if (i == manifestPath.size() || manifestPath[i] == '/') {
      auto element = manifestPath.substr(start, i - start);
      // Empty elements are dropped: "/a//b" gives a, then b, and a leading "/" cannot make the
      // result absolute.
      if (!element.empty()) out /= platform::pathFromText(std::string(element));
      start = i + 1;
    }
  }
  return out.make_preferred();
}

std::filesystem::path targetPath(const std::filesystem::path& installDir, std::string_view manifestPath) {
  return installDir / nativeRelative(manifestPath);
}

std::filesystem::path stagingFolder(const std::filesystem::path& installDir) {
  return installDir / std::string(kStagingFolder);
}

}  // namespace tavu::install
