// Reading integers from JSON without wrapping: nlohmann reads 2^64-1 as an unsigned number that
// get<std::int64_t>() would turn into -1.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavu::svc {

// A JSON integer that fits a signed 64-bit value; nothing for any other value.
inline std::optional<std::int64_t> jsonInt(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace tavu::svc
