// SHA-256 (OpenSSL EVP on Linux, BCrypt on Windows), for the launcher and the service.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavu {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest as 64 lowercase hexadecimal characters. The object cannot be updated afterwards.
  std::string hexDigest();
  // The raw 32-byte digest into `out`; the object then starts over and hashes a new message.
  void digestAndRestart(unsigned char* out);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The SHA-256 of `data` as 64 lowercase hexadecimal characters.
std::string sha256Hex(std::string_view data);

// 64 lowercase hexadecimal characters of a digest.
std::string hexText(const unsigned char* digest, size_t size);

// True when `s` is exactly 64 lowercase hexadecimal characters.
bool isSha256Hex(std::string_view s);

}  // namespace tavu
