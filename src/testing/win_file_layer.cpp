// The Windows file layer, run under Wine by e2e/wine-files.sh (and on Windows as it is): read-only files
// are deleted and replaced, paths beyond 260 characters work, temporary names never collide, and the
// instance lock is the system's. GoogleTest is not built for Windows here, so this is a plain program:
// each failed check prints its line, and the exit code is the number of failed checks (0: all passed).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "install/download.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/long_path.h"
#include "platform/walk.h"

namespace fs = std::filesystem;
using namespace tavu::platform;

namespace {

int failures = 0;
const char* current = "";

void check(bool ok, const char* what, int line, const std::string& detail = {}) {
  if (ok) return;
  failures++;
  std::printf("FAIL %s (line %d): %s%s%s\n", current, line, what, detail.empty() ? "" : ": ", detail.c_str());
}
#define CHECK(cond) check((cond), #cond, __LINE__)
#define CHECK_WHY(cond, why) check((cond), #cond, __LINE__, (why))

fs::path scratch() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  fs::path p = fs::path(std::wstring(buf, n)) / (L"tavu-files-" + std::to_wstring(GetCurrentProcessId()));
  std::string error;
  makeFolders(p, error);
  return p;
}

void write(const fs::path& p, const std::string& text, bool readOnly) {
  std::string error;
  makeFolders(p.parent_path(), error);
  std::FILE* f = createNewFile(p, error);
  if (!f) {
    check(false, "createNewFile", __LINE__, error);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (readOnly) SetFileAttributesW(extendedPath(p.wstring()).c_str(), FILE_ATTRIBUTE_READONLY);
}

bool readOnly(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// A read-only file left by the player or by an earlier release: deleted and replaced.
void readOnlyFiles(const fs::path& dir) {
  current = "read-only files";
  std::string error;
  const fs::path gone = dir / "ro" / "gone.txt";
  write(gone, "old", true);
  CHECK(readOnly(gone));
  CHECK(!DeleteFileW(gone.c_str()));  // what the system does with a read-only file
  CHECK_WHY(removeFile(gone, error), error);
  CHECK(!statOK(gone));
  CHECK_WHY(removeFile(dir / "ro" / "never-there.txt", error), error);  // missing: no failure

  // The placing rename over a read-only file.
  const fs::path target = dir / "ro" / "Game.exe", part = dir / "ro" / "Game.exe.part";
  write(target, "version 1", true);
  write(part, "version 2", false);
  CHECK_WHY(replaceFile(part, target, error), error);
  CHECK(readFile(target).value_or("") == "version 2");
  CHECK(!statOK(part));

  // A read-only part file of an earlier attempt is made anew.
  write(part, "half", true);
  std::FILE* f = createNewFile(part, error);
  CHECK_WHY(f != nullptr, error);
  if (f) std::fclose(f);
  CHECK(statOK(part) && !readOnly(part));

  // The local manifest (or config.json) written over a read-only one.
  const fs::path manifest = dir / "ro" / ".manifest.json";
  write(manifest, "{}", true);
  CHECK_WHY(writeFileAtomic(manifest, "{\"version\":\"2\"}", 0644, error), error);
  CHECK(readFile(manifest).value_or("") == "{\"version\":\"2\"}");

  // The uninstall's tree removal.
  write(dir / "ro" / "sub" / "deep.txt", "x", true);
  removeTree(dir / "ro");
  CHECK(!statOK(dir / "ro"));
}

// The download's clean-up deletes read-only files too: one that left the release and a player's own,
// also in a folder beyond 260 characters; it keeps what the release names, read-only or not.
void readOnlyCleanUp(const fs::path& dir) {
  current = "read-only clean-up";
  const fs::path install = dir / "cleanup";
  fs::path deep = install / "deep";
  for (int i = 0; i < 5; i++) deep /= std::wstring(60, wchar_t(L'a' + i));
  write(install / "Game.exe", "game", true);
  write(install / "old" / "left.dat", "left the release", true);
  write(install / "saves" / "player.sav", "the player's", true);
  write(deep / "far.dat", "deep", true);
  write(install / "data" / "kept.dat", "kept", false);
  tavu::Manifest release;
  release.version = "2";
  release.filesNull = false;
  release.files = {{"Game.exe", 4, ""}, {"data/kept.dat", 4, ""}};
  tavu::install::removeUnnamed(install, release);
  CHECK(!statOK(install / "old" / "left.dat"));
  CHECK(!statOK(install / "saves" / "player.sav"));
  CHECK(!statOK(deep / "far.dat"));
  CHECK(readFile(install / "Game.exe").value_or("") == "game");
  CHECK(readFile(install / "data" / "kept.dat").value_or("") == "kept");
  removeTree(install);
}

// Paths of 260 characters and more: folders, part files, renames, walks, reads, deletes.
void longPaths(const fs::path& dir) {
  current = "long paths";
  std::string error;
  fs::path deep = dir / "long";
  for (int i = 0; i < 6; i++) deep /= std::wstring(60, wchar_t(L'a' + i));
  const fs::path file = deep / (std::wstring(200, L'f') + L".bin");
  CHECK(file.wstring().size() > 600);
  CHECK_WHY(makeFolders(deep, error), error);
  CHECK(statOK(deep));
  const fs::path part = fs::path(file.wstring() + L".part");
  std::FILE* f = createNewFile(part, error);
  CHECK_WHY(f != nullptr, error);
  if (f) {
    std::fputs("content", f);
    std::fclose(f);
  }
  CHECK_WHY(replaceFile(part, file, error), error);
  CHECK(readFile(file).value_or("") == "content");
  CHECK(!fileStamp(file).empty());
  f = openExistingFile(file, 3, error);
  CHECK_WHY(f != nullptr, error);
  if (f) std::fclose(f);
  CHECK(readFile(file).value_or("") == "con");
  CHECK_WHY(writeFileAtomic(deep / "x.json", "{}", 0644, error), error);
  int seen = 0;
  walkTree(dir / "long", [&](const WalkEntry& e) {
    if (e.regular && e.size == 3) seen++;
    return true;
  });
  CHECK(seen == 1);
  CHECK(freeSpace(deep, error) > 0);
  CHECK_WHY(removeFile(file, error), error);
  CHECK(!statOK(file));
  removeTree(dir / "long");
  CHECK(!statOK(dir / "long"));
}

// Writers of one file at once all succeed; the file holds one whole content at the end.
void concurrentWrites(const fs::path& dir) {
  current = "concurrent writes";
  const fs::path p = dir / "limits.json";
  std::vector<std::string> contents;
  for (int w = 0; w < 6; w++) contents.push_back(std::string(size_t(500 + 300 * w), char('a' + w)));
  std::vector<int> failed(contents.size(), 0);
  std::vector<std::string> reasons(contents.size());
  std::vector<std::thread> writers;
  for (size_t w = 0; w < contents.size(); w++)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 30; i++) {
        std::string error;
        if (!writeFileAtomic(p, contents[w], 0644, error)) {
          failed[w]++;
          reasons[w] = error;
        }
      }
    });
  for (auto& t : writers) t.join();
  for (size_t w = 0; w < contents.size(); w++)
    CHECK_WHY(failed[w] == 0, std::to_string(failed[w]) + " failed, " + reasons[w]);
  const std::string last = readFile(p).value_or("");
  bool whole = false;
  for (const auto& c : contents) whole = whole || c == last;
  CHECK(whole);
}

// Only regular files are read.
void readsRegularFilesOnly(const fs::path& dir) {
  current = "regular files only";
  std::string error;
  makeFolders(dir / "folder.json", error);
  CHECK(!readFile(dir / "folder.json").has_value());
  CHECK(!readFile(dir / "missing.json").has_value());
  write(dir / "empty.json", "", false);
  CHECK(readFile(dir / "empty.json").value_or("x").empty());
}

// One holder at a time; the next one takes it once the holder lets go.
void instanceLock(const fs::path& dir) {
  current = "instance lock";
  std::string error;
  const fs::path file = dir / "launcher.lock";
  {
    InstanceLock first;
    CHECK_WHY(first.take(file, error) == InstanceLock::Result::taken, error);
    InstanceLock second;
    CHECK(second.take(file, error) == InstanceLock::Result::heldElsewhere);
    CHECK(!second.held());
  }
  InstanceLock third;
  CHECK_WHY(third.take(file, error) == InstanceLock::Result::taken, error);
}

}  // namespace

int main() {
  const fs::path dir = scratch();
  readOnlyFiles(dir);
  readOnlyCleanUp(dir);
  longPaths(dir);
  concurrentWrites(dir);
  readsRegularFilesOnly(dir);
  instanceLock(dir);
  removeTree(dir);
  std::printf(failures == 0 ? "win-file-layer: ok\n" : "win-file-layer: %d failed\n", failures);
  return failures;
}
