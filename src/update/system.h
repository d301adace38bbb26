// What self-update needs of the system: the running executable, starting the new launcher with a few
// variables of its own and watching it, waiting for another process to end, and the uninstall entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavu::update {

// The running executable's full path; empty when the system does not say.
std::filesystem::path ownExecutable();

// This process' id.
int64_t ownProcessId();

// The folder the installer installs into (Windows: %LOCALAPPDATA%\Programs\TAVU); empty on POSIX, where
// there is no installer.
std::filesystem::path installerFolder();

// A started launcher that the old one watches. The handle is released on destruction without waiting or
// ending the child.
class Child {
 public:
  Child();
  ~Child();
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // Starts `program` with `args` and the variables `env` added to this process' environment. Its
  // standard input is the null device; output and error are this process'. Nothing is inherited but
  // those. False with the system's reason.
  bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, std::string& error);
  // True while the child runs; once it has ended, false, with its exit code kept for exitCode().
  bool running();
  int exitCode() const { return exitCode_; }
  // Ends the child (SIGKILL; TerminateProcess) and waits for it.
  void kill();

  struct Handle;

 private:
  std::unique_ptr<Handle> handle_;
  int exitCode_ = -1;
};

// Waits until the process `pid` has ended, or `limit` has passed: true when it has ended (or never ran).
bool waitForExit(int64_t pid, std::chrono::milliseconds limit);

// Removes the variable from this process' environment, so programs started later do not see it.
void clearEnv(const char* name);

// Windows: sets DisplayVersion of the uninstall entry HKCU\Software\Microsoft\Windows\CurrentVersion
// \Uninstall\TAVU when the entry exists (an installer made it); false with a reason when it exists and
// cannot be written. POSIX: nothing, true.
bool setUninstallVersion(const std::string& version, std::string& error);

}  // namespace tavu::update
