#include "core/manifest.h"

#include "net/json.h"
#include "platform/files.h"

namespace tavu {

using net::Json;

bool parseManifest(std::string_view text, Manifest& out, std::string& error) {
  out = Manifest{};
  Json j;
  if (!net::decodeJSON(text, j, error)) return false;
  if (j.is_null()) return true;
  if (!j.is_object()) {
    error = net::typeError(j, "manifest", "object");
    return false;
  }
  if (!net::readField(j, "version", out.version, error)) return false;
  if (!net::readField(j, "total", out.total, error)) return false;
  const Json* files = net::member(j, "files");
  if (!files || files->is_null()) return true;
  if (!files->is_array()) {
    error = net::typeError(*files, "files", "array");
    return false;
  }
  out.filesNull = false;
  for (const auto& e : *files) {
    FileEntry f;
    if (!e.is_null()) {
      if (!e.is_object()) {
        error = net::typeError(e, "files", "object");
        return false;
      }
      if (!net::readField(e, "path", f.path, error) || !net::readField(e, "size", f.size, error) ||
          !net::readField(e, "sha256", f.sha256, error))
        return false;
    }
    out.files.push_back(std::move(f));
  }
  return true;
}

std::optional<Manifest> localManifest(const std::filesystem::path& installDir) {
  auto text = platform::readFile(installDir / kLocalManifestName);
  if (!text) return std::nullopt;
  Manifest m;
  std::string error;
  if (!parseManifest(*text, m, error)) return std::nullopt;
  return m;
}

}  // namespace tavu
