// File operations with the launcher's permission bits and crash safety.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavu::platform {

// True when a file-status query on the path succeeds (the entry exists, whatever its kind).
bool statOK(const std::filesystem::path& p);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& p);

// Creates the folder and any missing parents with mode 0755. Gives false with a reason on failure.
bool makeFolders(const std::filesystem::path& p, std::string& error);

// Writes `text` to standard output exactly as given (Windows' text mode would turn "\n" into "\r\n").
// A failure (no standard output, as in a GUI process started without one) is ignored.
void writeStdout(const std::string& text);

// Replaces `p` with `data` so that a crash leaves either the old or the new content, never a mix:
// the data goes to a temporary file beside it, is flushed to disk, gets the permission bits `mode`
// (POSIX; ignored on Windows) and is renamed over `p`.
bool writeFileAtomic(const std::filesystem::path& p, const std::string& data, unsigned mode, std::string& error);

}  // namespace tavu::platform
