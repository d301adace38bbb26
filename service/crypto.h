// SHA-256 and random values for the game service (OpenSSL libcrypto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavu::svc {

// Incremental SHA-256. Feed with update(), read the digest once with hexDigest().
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // 64 lowercase hexadecimal characters. The object cannot be fed afterwards.
  std::string hexDigest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha256Hex(std::string_view data);

// SHA-256 of a file's content, read in chunks. Empty text when the file cannot be read.
std::string sha256File(const std::string& path);

// `bytes` random bytes from the system's generator, as lowercase hexadecimal. Throws when the
// generator fails (it never does on a working system).
std::string randomHex(std::size_t bytes);

// Equality that takes the same time whatever the position of the first difference.
bool constantTimeEquals(std::string_view a, std::string_view b);

// True when `s` is exactly 64 lowercase hexadecimal characters.
bool isSha256Hex(std::string_view s);

}  // namespace tavu::svc
