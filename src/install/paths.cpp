#include "install/paths.h"

#include <array>

#include "platform/folders.h"

namespace tavu::install {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool deviceName(std::string_view element) {
  // The part before the first dot is what Windows compares: "con.txt" is CON.
  std::string base;
  for (char c : element.substr(0, element.find('.'))) base.push_back(lower(c));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::array<std::string_view, 6> names{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto n : names)
    if (base == n) return true;
  if (base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) && base[3] >= '1' &&
      base[3] <= '9')
    return true;
  return false;
}

bool badElement(std::string_view e) {
  if (e.empty()) return true;
  if (e.back() == '.' || e.back() == ' ') return true;
  for (unsigned char c : e) {
    if (c < 0x20 || c == 0x7f) return true;
    if (std::string_view(":<>\"|?*").find(char(c)) != std::string_view::npos) return true;
  }
  return deviceName(e);
}

}  // namespace

bool unsafePath(std::string_view p) {
  if (p.find("..") != std::string_view::npos) return true;
  if (p.empty() || p[0] == '/') return true;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) return true;
  if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && isSep(p[2]))
    return true;
  if (p.rfind("\\\\?\\", 0) == 0 || p.find("\\\\") != std::string_view::npos) return true;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); i++) {
    if (i == p.size() || isSep(p[i])) {
      if (badElement(p.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

std::filesystem::path nativeRelative(std::string_view manifestPath) {
  std::filesystem::path out;
  size_t start = 0;
  for (size_t i = 0; i <= manifestPath.size(); i++) {
    if (i == manifestPath.size() || manifestPath[i] == '/') {
      auto element = manifestPath.substr(start, i - start);
      if (!element.empty()) out /= platform::pathFromText(std::string(element));
      start = i + 1;
    }
  }
  return out.make_preferred();
}

std::filesystem::path targetPath(const std::filesystem::path& installDir, std::string_view manifestPath) {
  return installDir / nativeRelative(manifestPath);
}

}  // namespace tavu::install
