#include "common/paths.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tavu {

namespace {

struct CaseFold {
  char32_t from;
  char32_t to;
};
#include "unicode_tables.inc"

// The launcher's own files in the install folder; no release may name them. Compared with the folded
// path: a whole path, the end of one, or its first element.
enum class Match { wholePath, suffix, firstElement };
struct Reserved {
  Match match;
  std::string_view text;
};
constexpr Reserved kReservedPaths[] = {
    {Match::wholePath, ".manifest.json"},  // the record of the last completed install
    {Match::wholePath, "config.json"},     // written for the game at every start
    {Match::wholePath, ".tavu-folder.lock"},  // held by the launcher that uses the install folder
    {Match::suffix, ".part"},              // a download in progress, beside its target
    {Match::firstElement, kChunkFolder},   // the chunk lists of the installed files
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// One code point of UTF-8 from `s` at `i`, moving `i` past it; -1 (and one byte on) when the bytes there
// are not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
long decodeUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    i++;
    return c;
  }
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (more < 0 || c > 0xF4 || s.size() - i <= static_cast<size_t>(more)) {
    i++;
    return -1;
  }
  long cp = c & (0x3F >> more);
  for (int k = 1; k <= more; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      i++;
      return -1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  static const long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return -1;
  }
  i += more + 1;
  return cp;
}

void encodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

bool invisible(char32_t cp) { return std::binary_search(std::begin(kInvisible), std::end(kInvisible), cp); }

char32_t fold(char32_t cp) {
  auto it = std::lower_bound(std::begin(kCaseFold), std::end(kCaseFold), cp,
                             [](const CaseFold& f, char32_t c) { return f.from < c; });
  return it != std::end(kCaseFold) && it->from == cp ? it->to : cp;
}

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
  if (e.empty() || e.size() > kPathElementLimit) return true;
  if (e.back() == '.' || e.back() == ' ') return true;
  for (size_t i = 0; i < e.size();) {
    long cp = decodeUtf8(e, i);
    if (cp < 0 || invisible(char32_t(cp))) return true;  // controls, format characters, odd spaces
    if (cp < 0x80 && std::string_view(":<>\"|?*").find(char(cp)) != std::string_view::npos) return true;
  }
  return deviceName(e);
}

}  // namespace

bool unsafePath(std::string_view p) {
  if (p.empty() || p.find("..") != std::string_view::npos) return true;
  if (p.find('\\') != std::string_view::npos || p[0] == '/') return true;
  if (p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') return true;
  // The launcher's staging folder is its own, whatever follows it.
  if (foldCase(p.substr(0, p.find('/'))) == kStagingFolder) return true;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); i++) {
    if (i == p.size() || p[i] == '/') {
      if (badElement(p.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

bool reservedPath(std::string_view path) {
  std::string folded = foldCase(path);
  for (const auto& r : kReservedPaths) {
    if (r.match == Match::wholePath && folded == r.text) return true;
    if (r.match == Match::suffix && folded.ends_with(r.text)) return true;
    if (r.match == Match::firstElement && std::string_view(folded).substr(0, folded.find('/')) == r.text) return true;
  }
  return false;
}

bool unsafeVersion(std::string_view v) {
  if (v.empty() || v.size() > kVersionLimit) return true;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '+' || c == '-';
    if (!ok) return true;
  }
  return false;
}

std::string foldCase(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    size_t at = i;
    long cp = decodeUtf8(path, i);
    if (cp < 0) out.push_back(path[at]);
    else encodeUtf8(fold(char32_t(cp)), out);
  }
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
