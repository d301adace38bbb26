// The Range header of the UI file handler: "bytes=" and a comma list of "a-b", "a-" and "-n" ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavu {

struct Range {
  int64_t start, length;
};

// Parses a Range header for content of `size` bytes into the ranges that overlap the content, clipped to
// it. An empty header gives no ranges. Gives false with the reason when it is malformed ("invalid range")
// or none of its ranges overlaps the content ("invalid range: failed to overlap").
bool parseRanges(const std::string& header, int64_t size, std::vector<Range>& out, std::string& error);

}  // namespace tavu
