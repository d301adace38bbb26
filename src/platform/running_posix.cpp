/*
 * Compares the image's resolved path with the target of each process's exe link under /proc,
 * stopping at the first match.
 */
#include "platform/running.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace tavu::platform {

bool runningFrom(const std::filesystem::path& image) {
  std::error_code ec;
  const std::string want = std::filesystem::weakly_canonical(image, ec).string();
  if (ec || want.empty()) return false;
  // The kernel adds this suffix to the link's target once the running file has been unlinked.
  const std::string replaced = want + " (deleted)";
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  char target[4096];
  while (dirent* e = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string link = std::string("/proc/") + e->d_name + "/exe";
    // readlink writes no terminating null, so the string is built from the length it returns.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // another user's process, or one that has ended
    const std::string path(target, size_t(n));
    if (path == want || path == replaced) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace tavu::platform
