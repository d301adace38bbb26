// The Range header parser of the UI file handler: the first two bytes give the content's size (0 to
// 65535), the rest is the header. Every range it gives lies within the content and is not empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "host/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t content = int64_t(data[0]) << 8 | data[1];
  std::string header(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<tavu::Range> ranges;
  std::string error;
  if (!tavu::parseRanges(header, content, ranges, error)) {
    FUZZ_CHECK(error == "invalid range" || error == "invalid range: failed to overlap");
    return 0;
  }
  if (header.empty()) FUZZ_CHECK(ranges.empty());
  for (const auto& r : ranges) {
    FUZZ_CHECK(r.start >= 0 && r.start < content);
    FUZZ_CHECK(r.length >= 1 && r.length <= content - r.start);
  }
  return 0;
}
