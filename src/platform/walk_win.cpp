/*
 * Reads each folder completely and closes the search before acting on its entries, so they can be
 * deleted during the loop. walkTree and removeTree pass the root through longPath once, and the
 * paths below are built from that result. removeTree uses removeIn instead of walkTree, because a
 * folder has to be emptied before it can go, while a walk reports it before its contents.
 */
#include "platform/walk.h"

#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/win_path.h"

namespace tavu::platform {

namespace fs = std::filesystem;

namespace {

std::vector<WalkEntry> readFolder(const fs::path& root, const fs::path& rel) {
  std::vector<WalkEntry> entries;
  // Joining an empty rel would add a separator to root, and the pattern would then hold two in a
  // row.
  std::wstring pattern = (rel.empty() ? root : root / rel).wstring() + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return entries;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    WalkEntry e;
    e.name = pathText(fs::path(name));
    e.relative = rel.empty() ? fs::path(name) : rel / name;
    // Junctions, symbolic links and mount points are name-surrogate reparse points: reported as links,
    // never entered. Other reparse points (cloud-storage placeholders, deduplicated files) are ordinary
    // files and folders.
    e.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(fd.dwReserved0);
    e.folder = !e.link && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.regular = !e.link && !e.folder;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    if (e.regular) e.size = (int64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    entries.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(entries.begin(), entries.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
  return entries;
}

void walkFolder(const fs::path& root, const fs::path& rel, const std::function<bool(const WalkEntry&)>& visit) {
  for (const auto& e : readFolder(root, rel)) {
    bool descend = visit(e);
    if (e.folder && descend) walkFolder(root, e.relative, visit);
  }
}

void removeIn(const fs::path& dir) {
  for (const auto& e : readFolder(dir, fs::path())) {
    fs::path p = dir / e.relative;
    // Windows refuses to delete a read-only file, so that attribute is cleared first. For a link,
    // these are the attributes of the link itself.
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (e.folder) {
      // RemoveDirectoryW takes only an empty folder; if something inside could not be deleted,
      // this folder and its parents stay.
      removeIn(p);
      RemoveDirectoryW(p.c_str());
    } else if (e.link && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      RemoveDirectoryW(p.c_str());  // a junction or folder link: removes the link only
    } else {
      DeleteFileW(p.c_str());
    }
  }
}

}  // namespace

void walkTree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit) {
  walkFolder(fs::path(longPath(root)), fs::path(), visit);
}

void removeTree(const fs::path& given) {
  const fs::path root(longPath(given));
  DWORD attrs = GetFileAttributesW(root.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  // A root that is itself a link must stop here, since removeIn would list the target's contents
  // and delete them.
  if (isLink(root)) {
    RemoveDirectoryW(root.c_str());
    return;
  }
  removeIn(root);
  RemoveDirectoryW(root.c_str());
}

std::FILE* openFile(const fs::path& p, const char* mode) {
  std::wstring m = pathFromText(mode).wstring();
  return _wfopen(longPath(p).c_str(), m.c_str());
}

}  // namespace tavu::platform
