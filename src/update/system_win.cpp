/*
 * Does the Windows side of self-update through Win32 calls: process paths and ids, a launcher held
 * by its process handle, and the version in the uninstall entry. start() stores the handle that
 * running() and kill() work on. Whichever of those two finishes with the process reads its exit
 * code, closes the handle and nulls it, so later calls return at once and exitCode() keeps the
 * last value read.
 */
#include <windows.h>

#include <thread>

#include "platform/command_line_win.h"
#include "platform/folders.h"
#include "platform/win_error.h"
#include "update/system.h"

namespace tavu::update {

namespace fs = std::filesystem;

fs::path ownExecutable() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  // A path that does not fit is cut and n equals the buffer size, so it counts as a failure.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf);
}

int64_t ownProcessId() { return int64_t(GetCurrentProcessId()); }

fs::path installerFolder() {
  std::string local = platform::getEnv("LOCALAPPDATA");
  if (local.empty()) return {};
  return (platform::pathFromText(local) / "Programs" / "TAVU").lexically_normal();
}

struct Child::Handle {
  HANDLE process = nullptr;
  ~Handle() {
    if (process) CloseHandle(process);
  }
};

Child::Child() = default;
Child::~Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

bool Child::start(const fs::path& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, std::string& error) {
  // The old launcher ends soon after: its own environment carries the variables to the child.
  for (const auto& [name, value] : env)
    SetEnvironmentVariableW(platform::pathFromText(name).c_str(), platform::pathFromText(value).c_str());
  // CreateProcessW may write into its command line, hence a mutable string of its own.
  std::wstring cmd = platform::commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle is inherited: the old launcher's sockets and lock stay with it.
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      program.parent_path().c_str(), &si, &pi)) {
    error = platform::lastErrorText();
    return false;
  }
  // Closing the thread handle does not touch the thread; the process handle is kept, since it
  // keeps the exit code readable after the end.
  CloseHandle(pi.hThread);
  handle_ = std::make_unique<Handle>();
  handle_->process = pi.hProcess;
  exitCode_ = -1;
  return true;
}

bool Child::running() {
  if (!handle_ || !handle_->process) return false;
  if (WaitForSingleObject(handle_->process, 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  // Codes above INT_MAX turn negative: 0xC0000005 is kept as -1073741819.
  if (GetExitCodeProcess(handle_->process, &code)) exitCode_ = int(code);
  CloseHandle(handle_->process);
  handle_->process = nullptr;
  return false;
}

void Child::kill() {
  if (!handle_ || !handle_->process) return;
  TerminateProcess(handle_->process, 1);
  // TerminateProcess returns before the process is gone; the wait, at most 10 s, comes first
  // because rollBack() next replaces the executable it ran from.
  WaitForSingleObject(handle_->process, 10000);
  DWORD code = 0;
  if (GetExitCodeProcess(handle_->process, &code)) exitCode_ = int(code);
  CloseHandle(handle_->process);
  handle_->process = nullptr;
}

bool waitForExit(int64_t pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return true;  // no such process (any more)
  // removeOldAfter() passes one hour, 3600000 ms here.
  DWORD r = WaitForSingleObject(h, DWORD(limit.count()));
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

void clearEnv(const char* name) { SetEnvironmentVariableW(platform::pathFromText(name).c_str(), nullptr); }

bool setUninstallVersion(const std::string& version, std::string& error) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TAVU", 0,
                         KEY_SET_VALUE, &key);
  if (r == ERROR_FILE_NOT_FOUND) return true;  // not installed by the installer: no entry to keep current
  if (r != ERROR_SUCCESS) {
    error = "open the uninstall entry: error " + std::to_string(r);
    return false;
  }
  const std::wstring value = platform::pathFromText(version).wstring();
  // The size is in bytes with the closing null: "3.3.0" gives (5 + 1) * 2 = 12.
  r = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    error = "write DisplayVersion: error " + std::to_string(r);
    return false;
  }
  return true;
}

}  // namespace tavu::update
