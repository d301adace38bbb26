#include "core/log.h"

#include <cstdio>
#include <ctime>

#include "platform/files.h"
#include "platform/walk.h"

namespace tavu {

namespace {

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  gmtime_s(&t, &now);
#else
  gmtime_r(&now, &t);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

}  // namespace

void Log::write(const std::string& line) {
  if (path_.empty()) return;
  std::string text = utcNow() + " " + line;
  // One line stays one line, whatever a detail holds.
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  if (!ec && int64_t(size) + int64_t(text.size()) > kRotateBytes) {
    auto old = path_;
    old += ".1";
    std::filesystem::rename(path_, old, ec);
  }
  std::FILE* f = platform::openFile(path_, "ab");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace tavu
