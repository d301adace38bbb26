// A release's manifest: its version, files and total size, and the local copy of the last completed
// install (".manifest.json" in the install folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::install {

struct FileEntry {
  std::string path;  // elements separated by "/"
  int64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;
  bool filesNull = true;  // read without a file list (or with null): written back as "files":null
  int64_t total = 0;
};

inline constexpr const char* kLocalManifestName = ".manifest.json";

// Compact JSON with members in the order version, files, total and path, size, sha256.
std::string manifestJSON(const Manifest& m);

// Decodes the first JSON value of `text` into a fresh manifest. Unknown members are ignored, missing
// members keep their zero values. Gives false with the decoder's reason.
bool parseManifest(std::string_view text, Manifest& out, std::string& error);

// The local manifest, read afresh; nothing when the file is missing, unreadable or does not decode.
std::optional<Manifest> localManifest(const std::filesystem::path& installDir);

}  // namespace tavu::install
