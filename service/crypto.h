// SHA-256 and random values for the game service (OpenSSL libcrypto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/sha256.h"

namespace tavu::svc {

// SHA-256 is the launcher's own (common/sha256.h): Sha256, sha256Hex, isSha256Hex.
using tavu::isSha256Hex;
using tavu::Sha256;
using tavu::sha256Hex;

// SHA-256 of a file's content, read in chunks. Empty text when the file cannot be read.
std::string sha256File(const std::string& path);

// `bytes` random bytes from the system's generator, as lowercase hexadecimal. Throws when the
// generator fails (it never does on a working system).
std::string randomHex(std::size_t bytes);

// Equality that takes the same time whatever the position of the first difference.
bool constantTimeEquals(std::string_view a, std::string_view b);


}  // namespace tavu::svc
