// The launcher's reading of manifests: the service's current release and the local record of the last
// completed install (".manifest.json" in the install folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/manifest.h"

namespace tavu {

inline constexpr const char* kLocalManifestName = ".manifest.json";

// Decodes the first JSON value of `text` into a fresh manifest. Unknown members are ignored, missing
// members keep their zero values ("published" and an entry's "chunks" among them); an entry's "chunks",
// when it has one, must be a SHA-256 in lowercase hexadecimal. Gives false with the decoder's reason.
bool parseManifest(std::string_view text, Manifest& out, std::string& error);

// The optional "chunks" member of one file entry (the hash of its chunk list): missing or null leaves
// `chunks` as it is; a string must be a SHA-256 in 64 lowercase hexadecimal characters; anything else gives
// false with a reason.
bool readChunksMember(const nlohmann::ordered_json& entry, std::string& chunks, std::string& error);

// The local manifest, read afresh; nothing when the file is missing, unreadable or does not decode.
std::optional<Manifest> localManifest(const std::filesystem::path& installDir);

}  // namespace tavu
