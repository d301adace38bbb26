#include "common/paths.h"

#include <array>
#include <unordered_set>

namespace tavu {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool deviceName(std::string_view element) {
  // The part before the first dot is what Windows compares: "con.txt" is CON, and so is "NUL .txt".
  std::string base;
  for (char c : element.substr(0, element.find('.'))) base.push_back(lower(c));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::array<std::string_view, 6> names{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto n : names)
    if (base == n) return true;
  if (base.size() < 4 || !(base.starts_with("com") || base.starts_with("lpt"))) return false;
  std::string_view number = std::string_view(base).substr(3);
  // COM0-9 and LPT0-9, and the superscript digits ¹ ² ³ (UTF-8) that Windows also takes as 1, 2, 3.
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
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
  if (p.empty() || p.find("..") != std::string_view::npos) return true;
  if (isSep(p[0])) return true;
  if (p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') return true;
  if (p.find("\\\\") != std::string_view::npos) return true;
  // The launcher's staging folder is its own, whatever follows it.
  if (foldCase(p.substr(0, p.find_first_of("/\\"))) == kStagingFolder) return true;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); i++) {
    if (i == p.size() || isSep(p[i])) {
      if (badElement(p.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

std::string foldCase(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) out.push_back(lower(c));
  return out;
}

std::string caseCollision(const std::vector<std::string_view>& paths) {
  std::unordered_set<std::string> seen;
  seen.reserve(paths.size());
  for (auto p : paths)
    if (!seen.insert(foldCase(p)).second) return std::string(p);
  return "";
}

}  // namespace tavu
