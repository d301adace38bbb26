/*
 * Reads and sorts a whole folder before visiting its entries, so a visitor may delete them without
 * disturbing an open iterator. removeTree relies on this when remove_all fails: it walks once to
 * delete what is not a folder, then again and again to delete folders that have become empty.
 */
#include "platform/walk.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tavu::platform {

namespace fs = std::filesystem;

namespace {
void walkFolder(const fs::path& root, const fs::path& rel, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code ec;
  std::vector<WalkEntry> entries;
  for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec)) {
    WalkEntry e;
    e.name = it->path().filename().string();
    e.relative = rel / e.name;
    std::error_code sec;
    // Describes the entry itself; a plain status call would follow a link and report a linked
    // folder as a real one.
    auto st = it->symlink_status(sec);
    if (sec) continue;
    e.link = fs::is_symlink(st);
    e.folder = fs::is_directory(st);
    e.regular = fs::is_regular_file(st);
    if (e.regular) {
      auto size = it->file_size(sec);
      e.size = sec ? 0 : int64_t(size);
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    bool descend = visit(e);
    if (e.folder && descend) walkFolder(root, e.relative, visit);
  }
}
}  // namespace

void walkTree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit) {
  walkFolder(root, fs::path(), visit);
}

void removeTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);  // unlinks symbolic links, never follows them
  if (!ec) return;
  // Something could not go: delete what can be deleted, bottom up.
  walkTree(root, [&](const WalkEntry& e) {
    if (!e.folder) fs::remove(root / e.relative, ec);
    return true;
  });
  // A walk visits parents before children, so a pass takes only folders already empty when
  // reached: for a/b/c the passes remove c, then b, then a. A pass that removes nothing ends the
  // loop.
  for (int pass = 0; pass < 64; pass++) {
    bool removed = false;
    walkTree(root, [&](const WalkEntry& e) {
      if (e.folder && fs::is_empty(root / e.relative, ec) && fs::remove(root / e.relative, ec)) removed = true;
      return true;
    });
    if (!removed) break;
  }
  fs::remove(root, ec);
}

std::FILE* openFile(const fs::path& p, const char* mode) { return std::fopen(p.c_str(), mode); }

}  // namespace tavu::platform
