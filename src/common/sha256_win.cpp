/*
 * Implements Sha256 on BCrypt. The algorithm provider stays open for the object's whole life,
 * while digestAndRestart replaces the hash handle.
 */
#include "common/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace tavu {

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // The hash is destroyed before the provider it came from; either is null if the constructor
    // failed before creating it.
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so large input goes in pieces of at most 1 GiB: 2.5 GiB
    // as 1, 1 and 0.5.
    ULONG n = size > 0x40000000 ? 0x40000000 : ULONG(size);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(p), n, 0);
    p += n;
    size -= n;
  }
}

std::string Sha256::hexDigest() {
  unsigned char md[32];
  BCryptFinishHash(state_->hash, md, sizeof md, 0);
  return hexText(md, sizeof md);
}

void Sha256::digestAndRestart(unsigned char* out) {
  BCryptFinishHash(state_->hash, out, 32, 0);
  BCryptDestroyHash(state_->hash);
  // Cleared so that ~State does not destroy the old handle again if the creation below fails.
  state_->hash = nullptr;
  if (BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("SHA-256 unavailable");
}

}  // namespace tavu
