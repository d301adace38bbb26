// The manifest decoder with the release path-safety rule: any bytes decode or fail, exactly as a reading
// of the whole document tree would; a decoded manifest is checked as a whole (checkRelease) and path by
// path (unsafePath), and a path the rule lets through lands inside the install folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "common/sha256.h"
#include "core/manifest.h"
#include "fuzz/check.h"
#include "install/check.h"
#include "install/paths.h"
#include "net/json.h"

namespace {

// True when `p`, resolved lexically, stays strictly inside `root`.
bool inside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto rel = p.lexically_normal().lexically_relative(root);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

void checkPath(std::string_view path) {
  if (tavu::unsafePath(path)) return;
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(path.find('\0') == std::string_view::npos);
  const std::filesystem::path root = "/install/game";
  FUZZ_CHECK(inside(root, tavu::install::targetPath(root, path)));
}

// The manifest read from the whole document tree with the record rules, member by member: what the
// streaming decoder must give.
bool readWhole(std::string_view text, tavu::Manifest& out, std::string& error) {
  using tavu::net::Json;
  out = tavu::Manifest{};
  Json j;
  if (!tavu::net::decodeJSON(text, j, error)) return false;
  if (j.is_null()) return true;
  if (!j.is_object()) {
    error = tavu::net::typeError(j, "manifest", "object");
    return false;
  }
  if (!tavu::net::readField(j, "version", out.version, error) || !tavu::net::readField(j, "total", out.total, error) ||
      !tavu::net::readField(j, "published", out.published, error))
    return false;
  const Json* files = tavu::net::member(j, "files");
  if (!files || files->is_null()) return true;
  if (!files->is_array()) {
    error = tavu::net::typeError(*files, "files", "array");
    return false;
  }
  out.filesNull = false;
  for (const auto& e : *files) {
    tavu::FileEntry f;
    if (!e.is_null()) {
      if (!e.is_object()) {
        error = tavu::net::typeError(e, "files", "object");
        return false;
      }
      if (!tavu::net::readField(e, "path", f.path, error) || !tavu::net::readField(e, "size", f.size, error) ||
          !tavu::net::readField(e, "sha256", f.sha256, error) || !tavu::readChunksMember(e, f.chunks, error))
        return false;
    }
    out.files.push_back(std::move(f));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The raw bytes as one path, and line by line as a file list.
  checkPath(text);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::string twice = tavu::caseCollision(lines);
  if (!twice.empty()) {
    bool found = false;
    for (auto l : lines) found = found || tavu::foldCase(l) == tavu::foldCase(twice);
    FUZZ_CHECK(found);
  }

  tavu::Manifest m, whole;
  std::string error, wholeError;
  const bool read = tavu::parseManifest(text, m, error);
  FUZZ_CHECK(read == readWhole(text, whole, wholeError));
  if (!read) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error == wholeError);
    return 0;
  }
  FUZZ_CHECK(tavu::manifestJSON(m) == tavu::manifestJSON(whole));
  tavu::Error refused = tavu::install::checkRelease(m);
  std::vector<std::string_view> paths;
  for (const auto& f : m.files) {
    FUZZ_CHECK(f.chunks.empty() || tavu::isSha256Hex(f.chunks));
    checkPath(f.path);
    paths.push_back(f.path);
  }
  if (refused.ok()) {
    FUZZ_CHECK(tavu::caseCollision(paths).empty());
    int64_t sum = 0;
    for (const auto& f : m.files) {
      FUZZ_CHECK(f.size >= 0 && f.size <= INT64_MAX - sum);
      sum += f.size;
    }
  }

  // The writer's text decodes to the same manifest.
  tavu::Manifest back;
  std::string e;
  FUZZ_CHECK(tavu::parseManifest(tavu::manifestJSON(m), back, e));
  FUZZ_CHECK(tavu::manifestJSON(back) == tavu::manifestJSON(m));
  return 0;
}
