// The launcher's JSON reader: any bytes decode or fail with a reason, never crash; what the writer
// writes reads back; the record field readers take any member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "net/json.h"

using tavu::net::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::string error;
  if (!tavu::net::decodeJSON(text, value, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }

  // Records read from any object: each reader keeps its field or sets it, or gives a reason.
  if (value.is_object()) {
    for (const char* key : {"version", "Version", "state", "size", "ok", "files", ""}) {
      std::string s = "kept";
      int64_t n = 7;
      bool b = true;
      std::string e1, e2, e3;
      bool ok1 = tavu::net::readField(value, key, s, e1);
      bool ok2 = tavu::net::readField(value, key, n, e2);
      bool ok3 = tavu::net::readField(value, key, b, e3);
      FUZZ_CHECK(ok1 || !e1.empty());
      FUZZ_CHECK(ok2 || !e2.empty());
      FUZZ_CHECK(ok3 || !e3.empty());
      const Json* m = tavu::net::member(value, key);
      if (m == nullptr || m->is_null()) {
        FUZZ_CHECK(ok1 && s == "kept");
        FUZZ_CHECK(ok2 && n == 7);
        FUZZ_CHECK(ok3 && b);
      }
    }
  }

  // The writer's text is read back by the reader, and writing what was read gives the same text.
  if (auto encoded = tavu::net::encodeJSON(value)) {
    Json again;
    std::string e;
    FUZZ_CHECK(tavu::net::decodeJSON(*encoded, again, e));
    auto second = tavu::net::encodeJSON(again);
    FUZZ_CHECK(second.has_value());
    Json third;
    FUZZ_CHECK(tavu::net::decodeJSON(*second, third, e));
    FUZZ_CHECK(tavu::net::encodeJSON(third) == second);
  }
  return 0;
}
