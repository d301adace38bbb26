/*
 * Implements Sha256 on OpenSSL's EVP interface. Both digest methods finish the running hash, but
 * only digestAndRestart starts another on the same context.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tavu {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // Also runs when the constructor throws, since state_ already owns the State; freeing a null
  // context does nothing.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::string Sha256::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  return hexText(md, n);
}

void Sha256::digestAndRestart(unsigned char* out) {
  unsigned int n = 0;
  // The caller's buffer must hold 32 bytes.
  if (EVP_DigestFinal_ex(state_->ctx, out, &n) != 1 || n != 32 ||
      EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

}  // namespace tavu
