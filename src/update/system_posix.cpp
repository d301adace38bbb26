#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "update/system.h"

extern char** environ;

namespace tavu::update {

namespace fs = std::filesystem;

fs::path ownExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

int64_t ownProcessId() { return int64_t(::getpid()); }

fs::path installerFolder() { return {}; }

struct Child::Handle {
  pid_t pid = -1;
};

Child::Child() = default;
Child::~Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

bool Child::start(const fs::path& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, std::string& error) {
  // Everything the child needs is built before fork: only async-signal-safe calls run after it.
  std::vector<std::string> argText{program.string()};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int failPipe[2];
  if (::pipe2(failPipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(failPipe[0]);
    ::close(failPipe[1]);
    return false;
  }
  if (pid == 0) {
    // The child: no descriptor of the old launcher (its lock, its connections) beyond the standard three
    // and the pipe that reports a failed exec.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    for (int fd = 3; fd < 1024; fd++)
      if (fd != failPipe[1]) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(failPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(failPipe[1]);
  int e = 0;
  ssize_t n;
  do n = ::read(failPipe[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(failPipe[0]);
  if (n == sizeof e) {
    ::waitpid(pid, nullptr, 0);
    error = std::strerror(e);
    return false;
  }
  handle_ = std::make_unique<Handle>();
  handle_->pid = pid;
  exitCode_ = -1;
  return true;
}

bool Child::running() {
  if (!handle_ || handle_->pid < 0) return false;
  int status = 0;
  pid_t r = ::waitpid(handle_->pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == handle_->pid) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  handle_->pid = -1;
  return false;
}

void Child::kill() {
  if (!handle_ || handle_->pid < 0) return;
  ::kill(handle_->pid, SIGKILL);
  int status = 0;
  if (::waitpid(handle_->pid, &status, 0) == handle_->pid)
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  handle_->pid = -1;
}

bool waitForExit(int64_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The old launcher is the new one's parent while it supervises; once it has ended the new one is
    // adopted by another process. A process that no longer exists (or is a zombie of another parent) counts
    // as ended.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    if (pid_t(pid) != ::getppid()) {
      // Not our parent: a zombie still answers kill(); /proc tells.
      std::string stat;
      if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        stat.assign(buf, n);
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
      } else {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void clearEnv(const char* name) { ::unsetenv(name); }

bool setUninstallVersion(const std::string&, std::string&) { return true; }

}  // namespace tavu::update
