/*
 * Hashes files, makes random hexadecimal text and compares strings without revealing where they
 * differ, on top of OpenSSL and the shared SHA-256 class.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tavu::svc {

namespace {

std::string toHex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High half of the byte first: 0xAF becomes "af".
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 h;
  std::vector<char> buf(1 << 18);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The last, short read also ends the loop with a failed stream, so only bad() tells a real read
  // error from the end of the file.
  if (in.bad()) return {};
  return h.hexDigest();
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("random generator failed");
  return toHex(buf.data(), buf.size());
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Only the content is compared in constant time; a difference in length returns at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}


}  // namespace tavu::svc
