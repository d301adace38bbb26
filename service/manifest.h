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

// Reads and checks a manifest by the launcher's release rule (common/paths.h): a version that is safe
// (unsafeVersion); entries with a safe path (unsafePath) of at most 1,024 bytes that is not one of the
// launcher's own files (reservedPath), a size of 0 or more, a SHA-256 of 64 lowercase hexadecimal
// characters and, when it has "chunks", a SHA-256 text there too (its chunk list's hash); no path twice, even in another letter case (foldCase); "total" equal to the sum of the
// sizes; a "published" time, when there is one, a positive integer. The text is read token by token: only the entries are kept. `wrapped`: the text is a release
// post, {"manifest": {...}}. Malformed: not JSON, a zero character in a text, or (wrapped) no object
// with a "manifest" member; Refused: a manifest that breaks the rule, with its Hebrew `error`.
enum class ReleaseRead { Ok, Malformed, Refused };
ReleaseRead readReleaseText(std::string_view text, bool wrapped, Manifest* out, std::string* error);

// The same for a decoded manifest (false with a Hebrew `error`).
bool readManifest(const nlohmann::json& j, Manifest* out, std::string* error);

// The exact text of the value of `key`, a member of the JSON object `json` (already known to be valid
// JSON). False when the object has no such member, or has it twice.
bool memberText(std::string_view json, std::string_view key, std::string_view* out);

// Compact JSON: members version, files, total, published (when set); entries path, size, sha256 (the
// launcher's writer).
inline std::string manifestJson(const Manifest& m) { return tavu::manifestJSON(m); }

}  // namespace tavu::svc
