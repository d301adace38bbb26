// Folder walks that never follow links: a symbolic link or junction is reported (or removed) as an
// entry of its own and never entered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace tavu::platform {

struct WalkEntry {
  std::filesystem::path relative;  // relative to the walked root, platform separators
  std::string name;                // the last element, UTF-8
  bool folder = false;             // a real folder (never a link to one)
  bool link = false;               // a symbolic link or junction
  bool regular = false;            // a regular file
  int64_t size = 0;                // for regular files
};

// Depth-first, each folder's entries in lexical byte order of their UTF-8 names. `visit` returns false
// to skip descending into a folder it was given. Entries that cannot be read are skipped silently.
void walkTree(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit);

// Deletes a folder and everything in it; links are deleted as entries, never followed. Failures are
// skipped: whatever cannot be deleted (a file another process holds open) remains.
void removeTree(const std::filesystem::path& root);

// Opens a file as fopen does, with a path in the platform's form.
std::FILE* openFile(const std::filesystem::path& p, const char* mode);

}  // namespace tavu::platform
