/*
 * Reports the message on standard error first, so it is out even if no dialog can be started, then
 * waits for the dialog to close.
 */
#include "platform/fatal.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/folders.h"

extern char** environ;

namespace tavu::platform {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (!getEnv("DISPLAY").empty() || !getEnv("WAYLAND_DISPLAY").empty()) {
    std::string text = "--text=" + message;
    const char* argv[] = {"zenity", "--error", "--title=TAVU", "--no-markup", text.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "zenity", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
      int status;
      waitpid(pid, &status, 0);
    }
  }
  // Skips atexit handlers and static destructors, which could disturb threads that are still
  // running.
  std::_Exit(1);
}

}  // namespace tavu::platform
