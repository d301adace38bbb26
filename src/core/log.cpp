#include "core/log.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/files.h"
#include "platform/walk.h"

namespace tavu {

namespace {

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  gmtime_s(&t, &now);
#else
  gmtime_r(&now, &t);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

// Code points that are invisible but move, break or reorder the text around them.
bool invisibleControl(uint32_t c) {
  return (c >= 0x80 && c <= 0x9f) ||                   // C1, NEL (U+0085) among them
         c == 0x2028 || c == 0x2029 ||                 // line and paragraph separators
         c == 0x200e || c == 0x200f || c == 0x061c ||  // direction marks
         (c >= 0x202a && c <= 0x202e) ||               // bidi embeddings and overrides
         (c >= 0x2066 && c <= 0x2069);                 // bidi isolates
}

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when it is not
// one (a stray or cut byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t decodeUtf8(std::string_view s, uint32_t& c) {
  const auto b = [&](size_t i) { return uint8_t(s[i]); };
  const uint8_t first = b(0);
  size_t n;
  uint32_t min;
  if (first < 0x80) {
    c = first;
    return 1;
  } else if (first >= 0xc2 && first <= 0xdf) {
    n = 2, min = 0x80, c = first & 0x1f;
  } else if (first >= 0xe0 && first <= 0xef) {
    n = 3, min = 0x800, c = first & 0x0f;
  } else if (first >= 0xf0 && first <= 0xf4) {
    n = 4, min = 0x10000, c = first & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string escapeLogText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    size_t n = decodeUtf8(text.substr(i), c);
    if (n == 0) {  // not UTF-8: the byte itself
      const uint8_t byte = uint8_t(text[i]);
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      i++;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else if (invisibleControl(c)) {
      out += {'\\', 'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15]};
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

void Log::write(const std::string& line) {
  if (path_.empty()) return;
  // One line stays one line, and shows as written, whatever a detail holds.
  std::string text = utcNow() + " " + escapeLogText(line) + "\n";
  std::lock_guard lock(mutex_);
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  if (!ec && int64_t(size) + int64_t(text.size()) > kRotateBytes) {
    auto old = path_;
    old += ".1";
    std::filesystem::rename(path_, old, ec);
  }
  std::FILE* f = platform::openFile(path_, "ab");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace tavu
