// Release manifests as the service accepts and serves them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::svc {

struct FileEntry {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;
  std::int64_t total = 0;
};

// True when a release path could leave the install folder or cannot be a plain file on Windows:
// ".." anywhere; an empty element (so no leading, doubled or trailing separator); "\" or "/" as
// separators alike; an element holding ":" or one of < > " | ? * or a control character; a
// Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$) with or without an
// extension in any case; an element ending in a dot or a space.
bool isUnsafeReleasePath(std::string_view path);

// Reads and checks a manifest's form: a non-empty version of at most 64 characters; entries with
// a safe path of at most 1,024 bytes, a size of 0 or more, a SHA-256 of 64 lowercase hexadecimal
// characters; no path twice; "total" equal to the sum of the sizes. False with a Hebrew `error`.
bool readManifest(const nlohmann::json& j, Manifest* out, std::string* error);

// Compact JSON: members version, files, total; entries path, size, sha256.
std::string manifestJson(const Manifest& m);

}  // namespace tavu::svc
