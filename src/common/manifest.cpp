/*
 * Builds the JSON by appending to one string in a fixed member order, without whitespace.
 */
#include "common/manifest.h"

#include "common/json_text.h"

namespace tavu {

std::string manifestJSON(const Manifest& m) {
  // Reserved ahead, so a record of many files is not built through a series of ever larger copies.
  size_t estimate = 64 + m.version.size();
  // The 64 leaves room for member names, punctuation and digits. Escapes may exceed the estimate;
  // the string then simply grows.
  for (const auto& f : m.files) estimate += f.path.size() + f.sha256.size() + f.chunks.size() + 64;
  std::string out;
  out.reserve(estimate);
  out = "{\"version\":";
  appendJSONString(out, m.version);
  out += ",\"files\":";
  // The flag wins over the list: entries in files are not written while it is set. An empty list
  // with the flag off gives [].
  if (m.filesNull) {
    out += "null";
  } else {
    out.push_back('[');
    for (size_t i = 0; i < m.files.size(); i++) {
      const auto& f = m.files[i];
      if (i) out.push_back(',');
      out += "{\"path\":";
      appendJSONString(out, f.path);
      out += ",\"size\":" + std::to_string(f.size) + ",\"sha256\":";
      appendJSONString(out, f.sha256);
      if (!f.chunks.empty()) {
        out += ",\"chunks\":";
        appendJSONString(out, f.chunks);
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  out += ",\"total\":" + std::to_string(m.total);
  // Zero and negative times both leave the member out.
  if (m.published > 0) out += ",\"published\":" + std::to_string(m.published);
  out.push_back('}');
  return out;
}

}  // namespace tavu
