// Child processes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavu::platform {

struct StartOptions {
  std::filesystem::path workDir;  // empty: the launcher's own
  bool hideWindow = false;        // Windows: STARTF_USESHOWWINDOW with SW_HIDE
  bool nullOutput = false;        // standard input, output and error on the null device
};

// A started child. Move-only; the handle is released on destruction without waiting.
class Process {
 public:
  Process();
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  // Waits until the child has ended; gives its exit code, or -1 when it cannot be had.
  int wait();

  // The platform's handle; deleted by the platform's file, so the members above are shared.
  struct Handle;
  struct HandleDeleter {
    void operator()(Handle* h) const;
  };
  using HandlePtr = std::unique_ptr<Handle, HandleDeleter>;
  explicit Process(HandlePtr h);

 private:
  HandlePtr handle_;
};

// Starts `program` with `args`. `program` is an absolute path, or a bare name looked up through the
// executable search path. Gives nothing, with the system's reason in `error` (the reason alone, without
// the program), when it cannot be started.
std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const StartOptions& options, std::string& error);

// Windows: takes the launcher's own folder and the current folder out of the search for libraries, so a
// planted DLL beside the executable is never loaded; POSIX: nothing.
void hardenLibrarySearch();

// Keeps the heap near what the launcher holds. glibc: at most two malloc arenas, since by default each
// allocating thread may get an arena of its own that keeps its own peak; blocks of 512 KiB or more mapped
// on their own, so a large buffer (a manifest, a record) goes back to the system when freed, where by
// default that limit rises with each large block freed until buffers of megabytes stay; and at most
// 2 MiB kept free at the heap's top, enough that the 256 KiB pieces of a download are not handed back
// and faulted in again for every file. Windows: nothing; its heap maps large blocks on their own.
void limitHeap();

// Makes a downloaded program startable: POSIX sets its execute bits (downloads create files without
// them); Windows needs nothing.
void prepareExecutable(const std::filesystem::path& program);

// Runs `program` with `args` and a hidden window, waits for it, and gives its standard output.
// Gives nothing when it cannot be started.
std::optional<std::string> runCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::string& error);

}  // namespace tavu::platform
