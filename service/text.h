// Text helpers of the service: URL and form encoding, HTML escaping, names, UTC dates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/html.h"

namespace tavu::svc {

// Percent-decoding; "+" becomes a space when `plusIsSpace`. Malformed escapes stay as they are.
std::string urlDecode(std::string_view s, bool plusIsSpace);
// Percent-encoding of everything but unreserved characters (RFC 3986).
std::string urlEncode(std::string_view s);
// "a=1&b=2" (query strings and form bodies). The first value of a repeated key wins.
std::map<std::string, std::string> parseQuery(std::string_view s);

using tavu::htmlEscape;  // the launcher's own (common/html.h)
std::string trim(std::string_view s);
std::string asciiLower(std::string_view s);

// The player-name rule: 3 to 16 characters, each an ASCII letter, a digit or "_".
bool isValidName(std::string_view name);
// True for a non-empty text of ASCII digits only. New names may not be all digits (an account id is).
bool isAllDigits(std::string_view text);
// True when UTF-8 `text` holds a control character (C0, DEL, C1) or a bidirectional embedding, override
// or isolate (U+202A-U+202E, U+2066-U+2069), which would reorder or break the text around it where it
// is shown.
bool hasControlOrBidi(std::string_view text);

// True when `s` is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no UTF-16 surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view s);

// Number of Unicode code points in UTF-8 text (continuation bytes are not counted).
std::size_t utf8Length(std::string_view s);

// Days since 1970-01-01 of a time in seconds since the epoch (UTC).
std::int64_t utcDayNumber(std::int64_t epochSeconds);
// "YYYY-MM-DD" of a time (UTC).
std::string utcDate(std::int64_t epochSeconds);
// "YYYY-MM-DDTHH:MM:SSZ" of a time (UTC).
std::string isoTime(std::int64_t epochSeconds);
// "YYYY.MM.DD-HHMM" of a time in the machine's local time zone.
std::string localStamp(std::int64_t epochSeconds);

}  // namespace tavu::svc
