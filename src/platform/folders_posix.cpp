/*
 * Answers from environment variables and the standard library, passing path text through without
 * conversion.
 */
#include "platform/folders.h"

#include <cstdlib>

namespace tavu::platform {

const char* osName() { return "linux"; }

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  // A null pointer must not reach std::string's constructor.
  return v ? v : "";
}

std::filesystem::path userCacheDir() {
  // An empty variable counts as unset, so the search moves on to HOME.
  if (auto xdg = getEnv("XDG_CACHE_HOME"); !xdg.empty()) return xdg;
  if (auto home = getEnv("HOME"); !home.empty()) return std::filesystem::path(home) / ".cache";
  return {};
}

std::filesystem::path tempDir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

std::string pathText(const std::filesystem::path& p) { return p.string(); }
std::filesystem::path pathFromText(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace tavu::platform
