// SHA-256 (OpenSSL EVP on Linux, BCrypt on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavu::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest as 64 lowercase hexadecimal characters. The object cannot be updated afterwards.
  std::string hexDigest();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view data);

}  // namespace tavu::platform
