// JSON as the launcher writes and reads it.
//
// Writing: compact text; objects keep the order in which their members were added (records add their
// fields in declaration order, maps must be built in ascending byte order of their keys); "<", ">", "&",
// U+2028 and U+2029 are escaped; invalid UTF-8 becomes U+FFFD; numbers take the shortest form that reads
// back to the same value, in fixed notation for 1e-6 <= |x| < 1e21 and in exponent form otherwise.
//
// Reading: one value is decoded from the start of the text and whatever follows it is ignored. Records are
// filled member by member: unknown members are ignored, missing members and null keep the field's current
// value, a key matches its field exactly or else without regard to ASCII letter case, and a member of the
// wrong type is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "net/http.h"

namespace tavu::net {

using Json = nlohmann::ordered_json;

// The compact text of a value, without a trailing line feed; nothing when the value cannot be written
// (a NaN or infinite number).
std::optional<std::string> encodeJSON(const Json& value);

// writeJSON: status 200, Content-Type "application/json", Cache-Control "no-store", the compact text and
// one line feed. A value that cannot be encoded leaves the body empty.
Response writeJSON(const Json& value);

// Decodes the first JSON value of `text`. On failure gives false and a short English reason.
bool decodeJSON(std::string_view text, Json& out, std::string& error);
// That reason, for a decoder's exception.
std::string decodeFailure(const Json::exception& e);

// Member lookup as records are filled: exact key first, else ASCII case-insensitive; among several
// matches the last one in document order wins. Gives nullptr when absent.
const Json* member(const Json& object, std::string_view key);

// Record field readers. Each leaves `field` unchanged when the member is missing or null, sets it when
// the member has the right type, and otherwise gives false with a reason in `error`.
bool readField(const Json& object, std::string_view key, std::string& field, std::string& error);
bool readField(const Json& object, std::string_view key, int64_t& field, std::string& error);
bool readField(const Json& object, std::string_view key, bool& field, std::string& error);

// The reason a value of this JSON type cannot fill a field of the named type.
std::string typeError(const Json& value, std::string_view field, std::string_view want);

}  // namespace tavu::net
