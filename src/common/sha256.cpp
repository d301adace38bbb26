/*
 * Turns digests into lowercase hexadecimal and checks such text, leaving the hashing itself to
 * Sha256.
 */
#include "common/sha256.h"

namespace tavu {

std::string hexText(const unsigned char* digest, size_t size) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; i++) {
    // High half first, so the byte 0xAF becomes "af".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

// Uppercase digits are refused, matching what hexText writes.
bool isSha256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tavu
