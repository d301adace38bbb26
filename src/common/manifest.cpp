#include "common/manifest.h"

#include "common/json_text.h"

namespace tavu {

std::string manifestJSON(const Manifest& m) {
  std::string out = "{\"version\":";
  appendJSONString(out, m.version);
  out += ",\"files\":";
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
      out.push_back('}');
    }
    out.push_back(']');
  }
  out += ",\"total\":" + std::to_string(m.total) + "}";
  return out;
}

}  // namespace tavu
