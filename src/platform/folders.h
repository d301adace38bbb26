// Environment and well-known folders. Texts are UTF-8 on every platform.
#pragma once

#include <filesystem>
#include <string>

namespace tavu::platform {

// "windows" or "linux": the build's system, as the state object reports it.
const char* osName();

// The value of an environment variable, "" when unset.
std::string getEnv(const char* name);

// The per-user cache folder: Windows %LocalAppData%; Linux $XDG_CACHE_HOME, then $HOME/.cache.
// Empty when the environment names none.
std::filesystem::path userCacheDir();

// The system's temporary folder.
std::filesystem::path tempDir();

// UTF-8 text of a path and back; on Windows paths are UTF-16 inside.
std::string pathText(const std::filesystem::path& p);
std::filesystem::path pathFromText(const std::string& utf8);

}  // namespace tavu::platform
