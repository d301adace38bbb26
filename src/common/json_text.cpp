/*
 * Writes bytes as one quoted JSON string in a single pass from left to right. ASCII is settled by
 * a switch, while a byte of 0x80 or more goes to decodeRune, whose result decides between copying,
 * escaping and replacing, and whose length moves the position on.
 */
#include "common/json_text.h"

#include <cstdint>

namespace tavu {

namespace {

// Decodes one UTF-8 sequence at s[i]. Gives the code point and its length, or -1 and length 1 for a byte
// that does not start a valid, shortest-form sequence of a scalar value.
int32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  // The bounds test comes first, so a sequence cut off by the end of the string is refused without
  // reading past it.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return c;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to -1. C3 A9
  // gives (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return -1;
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return -1;
    int32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // len is still 1 here, so after a refusal the caller resumes at the very next byte.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return -1;
    len = 3;
    return r;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return -1;
    int32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return -1;
    len = 4;
    return r;
  }
  return -1;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(char(c));
          }
      }
      i++;
      continue;
    }
    size_t len;
    int32_t r = decodeRune(s, i, len);
    // One replacement per refused byte: the surrogate ED A0 80 comes out as three.
    if (r < 0) out += "\\ufffd";
    else if (r == 0x2028) out += "\\u2028";
    else if (r == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, len));
    i += len;
  }
  out.push_back('"');
}

}  // namespace tavu
