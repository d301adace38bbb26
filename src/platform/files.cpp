// File operations shared by both platforms; the parts that differ live in files_posix.cpp / files_win.cpp.
#include "platform/files.h"

#include <fstream>
#include <sstream>

namespace tavu::platform {

bool statOK(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

}  // namespace tavu::platform
