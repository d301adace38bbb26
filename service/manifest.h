// Release manifests as the service accepts and serves them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/manifest.h"
#include "common/paths.h"

namespace tavu::svc {

// The launcher's own manifest types (common/manifest.h); the service always has a file list.
using tavu::FileEntry;
using tavu::Manifest;

// The release path-safety rule the launcher applies before it writes a file (common/paths.h).
inline bool isUnsafeReleasePath(std::string_view path) { return tavu::unsafePath(path); }

// Reads and checks a manifest's form: a non-empty version of at most 64 characters; entries with
// a safe path of at most 1,024 bytes, a size of 0 or more, a SHA-256 of 64 lowercase hexadecimal
// characters; no path twice, even in another letter case; "total" equal to the sum of the sizes; a
// "published" time, when there is one, a positive integer. False with a Hebrew `error`.
bool readManifest(const nlohmann::json& j, Manifest* out, std::string* error);

// The exact text of the value of `key`, a member of the JSON object `json` (already known to be valid
// JSON). False when the object has no such member, or has it twice.
bool memberText(std::string_view json, std::string_view key, std::string_view* out);

// Compact JSON: members version, files, total, published (when set); entries path, size, sha256 (the
// launcher's writer).
inline std::string manifestJson(const Manifest& m) { return tavu::manifestJSON(m); }

}  // namespace tavu::svc
