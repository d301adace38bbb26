// The service's request body and query decoders: a JSON body as handlers read it (an object, else
// refused), the release manifest reader with its path rule, and query and form strings.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "common/sha256.h"
#include "fuzz/check.h"
#include "json_int.h"
#include "manifest.h"
#include "text.h"

namespace {

void checkManifest(const nlohmann::json& j) {
  tavu::svc::Manifest m;
  std::string error;
  if (!tavu::svc::readManifest(j, &m, &error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  // An accepted manifest holds only safe, distinct paths and sizes that sum to its total.
  std::vector<std::string_view> paths;
  int64_t sum = 0;
  for (const auto& f : m.files) {
    FUZZ_CHECK(!tavu::unsafePath(f.path));
    FUZZ_CHECK(f.size >= 0 && f.size <= INT64_MAX - sum);
    FUZZ_CHECK(f.sha256.size() == 64);
    FUZZ_CHECK(f.chunks.empty() || tavu::isSha256Hex(f.chunks));
    sum += f.size;
    paths.push_back(f.path);
  }
  FUZZ_CHECK(tavu::caseCollision(paths).empty());
  FUZZ_CHECK(sum == m.total);
  // The stored text is read back as the same manifest.
  auto again = nlohmann::json::parse(tavu::svc::manifestJson(m), nullptr, false);
  FUZZ_CHECK(!again.is_discarded());
  tavu::svc::Manifest back;
  FUZZ_CHECK(tavu::svc::readManifest(again, &back, &error));
  FUZZ_CHECK(tavu::svc::manifestJson(back) == tavu::svc::manifestJson(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  auto query = tavu::svc::parseQuery(text);
  for (const auto& [k, v] : query) {
    (void)tavu::svc::trim(v);
    (void)tavu::svc::isValidName(v);
    (void)tavu::svc::utf8Length(k);
  }
  std::string plain = tavu::svc::urlDecode(text, false);
  FUZZ_CHECK(plain.size() <= text.size());
  FUZZ_CHECK(tavu::svc::urlDecode(tavu::svc::urlEncode(text), false) == text);

  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return 0;
  checkManifest(j);
  if (auto it = j.find("manifest"); it != j.end()) checkManifest(*it);
  for (const char* key : {"price", "before", "size", "coins"})
    if (auto it = j.find(key); it != j.end()) (void)tavu::svc::jsonInt(*it);
  return 0;
}
