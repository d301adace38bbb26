#include "manifest.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "crypto.h"
#include "json_int.h"
#include "text.h"

namespace tavu::svc {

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
  m.filesNull = false;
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
      // Windows file systems ignore letter case: "Data/a" and "data/A" would be one file there.
      if (!paths.insert(tavu::foldCase(e.path)).second) return bad("קובץ מופיע פעמיים ברשימת הקבצים: " + e.path);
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

}  // namespace tavu::svc
