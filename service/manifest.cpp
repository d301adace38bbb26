#include "manifest.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "crypto.h"
#include "json_int.h"
#include "text.h"

namespace tavu::svc {

namespace {

bool isDeviceName(std::string_view element) {
  std::string base = asciiLower(element.substr(0, element.find('.')));
  // Trailing spaces before the extension are ignored by Windows as well ("NUL .txt").
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::unordered_set<std::string> fixed = {"con", "prn", "aux", "nul", "conin$",
                                                        "conout$"};
  if (fixed.count(base)) return true;
  if (base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
      base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

bool isUnsafeElement(std::string_view e) {
  if (e.empty()) return true;
  if (e.back() == '.' || e.back() == ' ') return true;
  for (unsigned char c : e) {
    if (c < 0x20 || c == 0x7f) return true;
    switch (c) {
      case ':': case '<': case '>': case '"': case '|': case '?': case '*':
        return true;
      default:
        break;
    }
  }
  return isDeviceName(e);
}

}  // namespace

bool isUnsafeReleasePath(std::string_view path) {
  if (path.empty() || path.find("..") != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = path.find_first_of("/\\", start);
    std::string_view e = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (isUnsafeElement(e)) return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

bool readManifest(const nlohmann::json& j, Manifest* out, std::string* error) {
  auto bad = [&](std::string text) {
    *error = std::move(text);
    return false;
  };
  if (!j.is_object()) return bad("רשימת הקבצים לא תקינה");
  auto v = j.find("version");
  if (v == j.end() || !v->is_string() || v->get_ref<const std::string&>().empty() ||
      utf8Length(v->get_ref<const std::string&>()) > 64)
    return bad("גרסה לא תקינה ברשימת הקבצים");
  Manifest m;
  m.version = v->get<std::string>();
  auto files = j.find("files");
  if (files == j.end() || !(files->is_array() || files->is_null()))
    return bad("רשימת הקבצים לא תקינה");
  std::unordered_set<std::string> paths;
  std::int64_t sum = 0;
  if (files->is_array()) {
    for (const auto& f : *files) {
      if (!f.is_object()) return bad("רשימת הקבצים לא תקינה");
      auto p = f.find("path");
      auto s = f.find("size");
      auto h = f.find("sha256");
      auto size = s == f.end() ? std::nullopt : jsonInt(*s);
      if (p == f.end() || !p->is_string() || !size || h == f.end() || !h->is_string())
        return bad("רשימת הקבצים לא תקינה");
      FileEntry e{p->get<std::string>(), *size, h->get<std::string>()};
      if (e.path.size() > 1024 || isUnsafeReleasePath(e.path))
        return bad("קובץ לא חוקי ברשימת הקבצים: " + e.path);
      if (e.size < 0) return bad("גודל שגוי ברשימת הקבצים: " + e.path);
      if (!isSha256Hex(e.sha256)) return bad("גיבוב שגוי ברשימת הקבצים: " + e.path);
      if (!paths.insert(e.path).second) return bad("קובץ מופיע פעמיים ברשימת הקבצים: " + e.path);
      if (sum > INT64_MAX - e.size) return bad("גודל שגוי ברשימת הקבצים: " + e.path);
      sum += e.size;
      m.files.push_back(std::move(e));
    }
  }
  auto t = j.find("total");
  auto total = t == j.end() ? std::nullopt : jsonInt(*t);
  if (!total || *total != sum)
    return bad("הגודל הכולל ברשימת הקבצים שגוי");
  m.total = sum;
  *out = std::move(m);
  return true;
}

std::string manifestJson(const Manifest& m) {
  // nlohmann's object type sorts keys; build the text by hand to keep the member order.
  auto str = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "{\"version\":" + str(m.version) + ",\"files\":[";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const auto& f = m.files[i];
    if (i) out += ',';
    out += "{\"path\":" + str(f.path) + ",\"size\":" + std::to_string(f.size) +
           ",\"sha256\":" + str(f.sha256) + "}";
  }
  out += "],\"total\":" + std::to_string(m.total) + "}";
  return out;
}

}  // namespace tavu::svc
