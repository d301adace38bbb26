// Windows only: a command line for CreateProcessW, each argument quoted the way the C runtime's parser
// reads it back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavu::platform {

// The program's path and the arguments (UTF-8), quoted and joined with spaces.
std::wstring commandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tavu::platform
