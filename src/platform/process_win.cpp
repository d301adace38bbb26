/*
 * Starts children with CreateProcessW. startProcess and runCapture join program and arguments into
 * one quoted command line, fill in the startup data and call create with the handles the child is
 * to inherit. When create fails, both fetch the error text before closing handles, since a later
 * system call may replace the last error. startProcess gives the process handle to a Process,
 * which closes it; runCapture reads the pipe to its end, waits and closes its handles itself.
 */
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/command_line_win.h"
#include "platform/folders.h"
#include "platform/win_error.h"

namespace tavu::platform {

struct Process::Handle {
  HANDLE process = nullptr;
  ~Handle() {
    if (process) CloseHandle(process);
  }
};

void Process::HandleDeleter::operator()(Handle* h) const { delete h; }

int Process::wait() {
  if (!handle_ || !handle_->process) return -1;
  if (WaitForSingleObject(handle_->process, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_->process, &code)) return -1;
  // Exit codes are unsigned 32-bit values, so a crash code such as 0xC0000005 comes out negative,
  // as -1073741819.
  return int(code);
}

namespace {

// Quotes one argument the way the C runtime's command-line parser reads it back.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  // An empty argument must go on to be quoted, because without the quotes it would vanish from the
  // command line and shift those after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  for (size_t i = 0;; i++) {
    // Backslashes are special to the parser only in front of a quote, so a run is counted first
    // and written once the character after it is known.
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubling keeps the backslashes literal and one more escapes the quote: one backslash
      // before a quote becomes three, none becomes one.
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd.push_back(L'"');
    } else {
      cmd.append(backslashes, L'\\');
      cmd.push_back(arg[i]);
    }
  }
  cmd.push_back(L'"');
}



// Starts a process that inherits exactly `handles` (its standard streams) and nothing else the launcher
// holds: sockets and files stay with the launcher even when they are inheritable, so a game that outlives
// the launcher never holds its port.
BOOL create(std::wstring& cmd, const std::wstring& dir, DWORD flags, STARTUPINFOW& si, std::vector<HANDLE> handles,
            PROCESS_INFORMATION& pi) {
  if (handles.empty())
    return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // A handle may serve several streams, but the system can refuse a list that names it twice.
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  SIZE_T size = 0;
  // This first call is expected to fail; it is made for the size it stores, which the list's
  // storage then gets.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return FALSE;
  BOOL ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr);
  if (ok) {
    STARTUPINFOEXW ex{};
    ex.StartupInfo = si;
    // The size must be that of the extended structure, or the attribute list behind the plain part
    // is not accepted.
    ex.StartupInfo.cb = sizeof ex;
    ex.lpAttributeList = list;
    // Inheritance has to be on for the handle list to work; the list then narrows it to the
    // handles named there.
    ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &ex.StartupInfo, &pi);
  }
  DeleteProcThreadAttributeList(list);
  return ok;
}

}  // namespace

// CreateProcessW gets no separate application name and takes the program from the first element
// here, so quoting keeps a path such as C:\Program Files\x.exe in one piece.
std::wstring commandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring cmd;
  appendQuoted(cmd, program.wstring());
  for (const auto& a : args) {
    cmd.push_back(L' ');
    appendQuoted(cmd, pathFromText(a).wstring());
  }
  return cmd;
}

std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const StartOptions& options, std::string& error) {
  std::wstring cmd = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (options.hideWindow) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  HANDLE nul = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> inherited;
  if (options.nullOutput) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                      0, nullptr);
    // If the null device cannot be opened, the child is still started, with its streams not
    // redirected.
    if (nul != INVALID_HANDLE_VALUE) {
      si.dwFlags |= STARTF_USESTDHANDLES;
      si.hStdInput = si.hStdOutput = si.hStdError = nul;
      inherited.push_back(nul);
    }
  }
  PROCESS_INFORMATION pi{};
  std::wstring dir = options.workDir.wstring();
  BOOL ok = create(cmd, dir, 0, si, inherited, pi);
  if (!ok) error = lastErrorText();
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) return std::nullopt;
  // CreateProcessW hands over two handles; the thread's is not needed, and closing it does not
  // affect the running thread.
  CloseHandle(pi.hThread);
  Process::HandlePtr h(new Process::Handle);
  h->process = pi.hProcess;
  return Process(std::move(h));
}

void hardenLibrarySearch() {
  SetDllDirectoryW(L"");
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void limitHeap() {}

void prepareExecutable(const std::filesystem::path&) {}

std::optional<std::string> runCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    error = lastErrorText();
    return std::nullopt;
  }
  // The security attributes make both pipe ends inheritable, but the child needs only the write
  // end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = nul;
  std::wstring cmd = commandLine(program, args);
  PROCESS_INFORMATION pi{};
  // CREATE_NO_WINDOW: a console program such as powershell gets no console window of its own.
  std::vector<HANDLE> inherited{writeEnd};
  if (nul != INVALID_HANDLE_VALUE) inherited.push_back(nul);
  BOOL ok = create(cmd, std::wstring(), CREATE_NO_WINDOW, si, inherited, pi);
  if (!ok) error = lastErrorText();
  // Must happen before the reading: while the launcher holds a write end, ReadFile would not
  // report the end of the pipe.
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(readEnd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(readEnd);
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would not end.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return out;
}

}  // namespace tavu::platform
