// The launcher's reading of manifests: the service's current release and the local record of the last
// completed install (".manifest.json" in the install folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/manifest.h"

namespace tavu {

inline constexpr const char* kLocalManifestName = ".manifest.json";

// Decodes the first JSON value of `text` into a fresh manifest. Unknown members are ignored, missing
// members keep their zero values ("published" among them). Gives false with the decoder's reason.
bool parseManifest(std::string_view text, Manifest& out, std::string& error);

// The local manifest, read afresh; nothing when the file is missing, unreadable or does not decode.
std::optional<Manifest> localManifest(const std::filesystem::path& installDir);

}  // namespace tavu
