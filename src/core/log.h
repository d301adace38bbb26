// The launcher's log file for support: "launcher.log" in the data folder, one line per event with its UTC
// time. It holds start-up, every task's start and end with its figures, and the full technical detail of
// each failure (the English platform text the page does not show). Never a token, a key or an address's
// query string: callers pass only what may be kept. At 1 MiB the file becomes "launcher.log.1" (one old
// file is kept) and a new one starts. Safe to use from several threads; a failure to write is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace tavu {

class Log {
 public:
  static constexpr int64_t kRotateBytes = 1 << 20;

  // No path: the log writes nothing (tools and benchmarks).
  explicit Log(std::filesystem::path path = {}) : path_(std::move(path)) {}

  void write(const std::string& line);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
};

}  // namespace tavu
