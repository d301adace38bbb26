// The launcher's log file for support: "launcher.log" in the data folder, one line per event with its UTC
// time. It holds start-up, every task's start and end with its figures, and the full technical detail of
// each failure (the English platform text the page does not show). Never a token, a key or an address's
// query string: callers pass only what may be kept. At 1 MiB the file becomes "launcher.log.1" (one old
// file is kept) and a new one starts. Control characters are escaped (escapeLogText). Safe to use from
// several threads; a failure to write is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tavu {

// The text as the log writes it: line feed, carriage return and tab as \n, \r and \t; the other C0
// controls, DEL and bytes that are no UTF-8 as \xhh; C1 controls (NEL among them), the line and paragraph
// separators and the bidi marks, embeddings, overrides and isolates as \uhhhh. All else is kept.
std::string escapeLogText(std::string_view text);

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
