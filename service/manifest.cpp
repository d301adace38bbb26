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
  // The publisher's time (UTC seconds), when it wrote one: a positive integer.
  if (auto at = j.find("published"); at != j.end()) {
    auto published = jsonInt(*at);
    if (!published || *published <= 0) return bad("זמן הפרסום ברשימת הקבצים לא תקין");
    m.published = *published;
  }
  *out = std::move(m);
  return true;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value that starts at `i` (valid JSON assumed): strings with their escapes,
// objects and arrays by their nesting, anything else up to the next delimiter.
size_t valueEnd(std::string_view s, size_t i) {
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') depth++;
    else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing object: a scalar ends here
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || isSpace(c))) return i;
  }
  return i;
}

}  // namespace

bool memberText(std::string_view s, std::string_view key, std::string_view* out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && isSpace(s[i])) i++;
  };
  skip();
  if (i >= s.size() || s[i] != '{') return false;
  i++;
  bool found = false;
  for (;;) {
    skip();
    if (i >= s.size() || s[i] == '}') break;
    size_t keyEnd = valueEnd(s, i);
    std::string_view name = s.substr(i, keyEnd - i);  // with its quotes, escapes as sent
    i = keyEnd;
    skip();
    if (i >= s.size() || s[i] != ':') return false;
    i++;
    skip();
    size_t end = valueEnd(s, i);
    if (name.size() == key.size() + 2 && name.substr(1, key.size()) == key) {
      if (found) return false;
      found = true;
      *out = s.substr(i, end - i);
    }
    i = end;
    skip();
    if (i < s.size() && s[i] == ',') i++;
  }
  return found;
}

}  // namespace tavu::svc
