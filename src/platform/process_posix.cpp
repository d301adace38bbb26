/*
 * Starts children with posix_spawn and collects them with waitpid. startProcess and runCapture
 * each put their stream setup into a Spawn, then call spawn, which adds the closing of descriptors
 * and builds the argument array. startProcess wraps the pid in a Process, whose handle reaps the
 * child in the background if wait was not called before it is destroyed. runCapture keeps the pid
 * to itself, reads the child's output to the end and then reaps it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavu::platform {

struct Process::Handle {
  pid_t pid = -1;
  // Set once wait has run, so neither a second wait nor the destructor calls waitpid on a pid the
  // system may since have given to another process.
  bool waited = false;
  ~Handle() {
    // A child nobody waits for is reaped in the background so it leaves no zombie behind.
    if (pid > 0 && !waited) std::thread([pid = pid] { int st; waitpid(pid, &st, 0); }).detach();
  }
};

void Process::HandleDeleter::operator()(Handle* h) const { delete h; }

int Process::wait() {
  if (!handle_ || handle_->pid <= 0 || handle_->waited) return -1;
  int st = 0;
  pid_t r;
  // A signal can interrupt waitpid before the child has ended; EINTR therefore means wait again,
  // not failure.
  do r = waitpid(handle_->pid, &st, 0);
  while (r < 0 && errno == EINTR);
  handle_->waited = true;
  if (r < 0) return -1;
  // A child that exits with 3 gives 3; one killed by a signal has no exit status and gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

struct Spawn {
  posix_spawn_file_actions_t actions;
  Spawn() { posix_spawn_file_actions_init(&actions); }
  ~Spawn() { posix_spawn_file_actions_destroy(&actions); }
};

// Every spawn closes the launcher's descriptors above the standard three in the child, after the other
// actions have set up its streams: sockets and files stay with the launcher, so a game that outlives it
// never holds its port.
int spawn(pid_t& pid, const std::filesystem::path& program, const std::vector<std::string>& args, Spawn& sp) {
  posix_spawn_file_actions_addclosefrom_np(&sp.actions, 3);
  std::vector<char*> argv;
  std::string prog = program.string();
  argv.push_back(prog.data());
  // posix_spawn wants writable char pointers, so the arguments are copied. The copy must be
  // complete before pointers are taken and must live until the spawn returns.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A name such as "xdg-open" has no slash and is looked up in PATH; "/opt/game/run" is used as it
  // stands.
  bool bare = prog.find('/') == std::string::npos;
  return bare ? posix_spawnp(&pid, prog.c_str(), &sp.actions, nullptr, argv.data(), environ)
              : posix_spawn(&pid, prog.c_str(), &sp.actions, nullptr, argv.data(), environ);
}

}  // namespace

std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const StartOptions& options, std::string& error) {
  Spawn sp;
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&sp.actions, options.workDir.c_str());
  if (options.nullOutput) {
    posix_spawn_file_actions_addopen(&sp.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&sp.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&sp.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  // posix_spawn returns its error number, so the text comes from rc and not from errno.
  if (int rc = spawn(pid, program, args, sp); rc != 0) {
    error = std::strerror(rc);
    return std::nullopt;
  }
  Process::HandlePtr h(new Process::Handle);
  h->pid = pid;
  return Process(std::move(h));
}

void hardenLibrarySearch() {}

void limitHeap() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

// Adds the bits to those already set, so 0644 becomes 0755. A failure ends in ec and is not
// reported.
void prepareExecutable(const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::permissions(program,
                               std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, ec);
}

std::optional<std::string> runCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::string& error) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; the copy that
  // dup2 makes on descriptor 1 does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  Spawn sp;
  posix_spawn_file_actions_addopen(&sp.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sp.actions, fds[1], 1);
  pid_t pid;
  int rc = spawn(pid, program, args, sp);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    error = std::strerror(rc);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  // End of file comes once all copies of the write end are closed, which is why the parent closes
  // its own right after the spawn.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  // The wait follows the reading: a child that has filled the pipe blocks until someone reads, and
  // would not end.
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace tavu::platform
