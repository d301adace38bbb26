/*
 * Signs, verifies and makes P-256 keys through OpenSSL's EVP interface. Each call parses its PEM
 * text afresh into an owned key, and readPublic and readPrivate refuse other key types and curves
 * before a key is used. No state is kept between calls, and OpenSSL objects are freed by
 * unique_ptr on every return path. OpenSSL's per-thread error queue is cleared after steps that
 * may fail, so that later users of the library on the same thread do not find stale entries.
 */
#include "common/ecdsa.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace tavu::ecdsa {

namespace {

// Stateless deleters like this one let unique_ptr release OpenSSL objects on early returns too.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL reads the caller's memory in place, without a copy, so `text` must outlive the returned
// Bio. The length is passed because a string_view need not end in a zero byte.
Bio memoryBio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), int(text.size()))); }

// True for an EC key on P-256.
bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t n = 0;
  // A name that does not fit the buffer makes the call fail, and the key then counts as not P-256.
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) != 1) return false;
  // Both spellings name the same curve, the first from ANSI X9.62 and the second from NIST.
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

// Only a PEM public key block is read: no password callback, no other formats.
Pkey readPublic(std::string_view pem) {
  if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) return nullptr;
  Bio bio = memoryBio(pem);
  Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  if (!key || !isP256(key.get())) return nullptr;
  return key;
}

// An unencrypted private key (SEC1 or PKCS#8); a key that asks for a password is refused, never prompted.
Pkey readPrivate(std::string_view pem, std::string& error) {
  Bio bio = memoryBio(pem);
  // With a null callback OpenSSL would ask for the password on the terminal; returning -1 makes
  // the read fail instead.
  auto noPassword = [](char*, int, int, void*) { return -1; };
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    error = "the signing key is not a readable PEM private key";
    return nullptr;
  }
  if (!isP256(key.get())) {
    error = "the signing key is not an ECDSA P-256 key";
    return nullptr;
  }
  return key;
}

// Gives an empty string on failure, which publicKeyOf and generate both test for.
std::string publicPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the text is copied out before `bio` is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(n));
}

}  // namespace

bool verify(std::string_view pem, std::string_view message, std::string_view signature) {
  Pkey key = readPublic(pem);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value for an
  // error, so only a comparison with 1 is correct.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

bool sign(std::string_view pem, std::string_view message, std::string& signature, std::string& error) {
  Pkey key = readPrivate(pem, error);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  size_t n = 0;
  // With a null output buffer, EVP_DigestSign only reports in `n` the largest size the signature
  // can have.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    ERR_clear_error();
    error = "signing failed";
    return false;
  }
  signature.resize(n);
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    error = "signing failed";
    return false;
  }
  // The second call sets `n` to the real length. DER drops leading zeros of r and s, so a
  // signature can be shorter than the upper bound, and the unused tail must be cut off.
  signature.resize(n);
  return true;
}

bool publicKeyOf(std::string_view pem, std::string& out, std::string& error) {
  Pkey key = readPrivate(pem, error);
  if (!key) return false;
  out = publicPem(key.get());
  if (out.empty()) error = "cannot write the public key";
  return !out.empty();
}

bool generate(std::string& privatePem, std::string& publicPemOut, std::string& error) {
  Pkey key(EVP_EC_gen("P-256"));
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher means the private key is written without encryption.
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    error = "cannot generate a key pair";
    return false;
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  privatePem.assign(data, size_t(n));
  // Wipes the BIO's own copy of the private key before that memory is freed; the copy in
  // `privatePem` is the caller's to protect.
  OPENSSL_cleanse(data, size_t(n));
  publicPemOut = publicPem(key.get());
  return !publicPemOut.empty();
}

bool isPublicKey(std::string_view pem) { return readPublic(pem) != nullptr; }

bool samePublicKey(std::string_view a, std::string_view b) {
  Pkey ka = readPublic(a), kb = readPublic(b);
  if (!ka || !kb) return false;
  // Compares the parsed keys. EVP_PKEY_eq can also return 0 or a negative value, and both count as
  // different.
  bool same = EVP_PKEY_eq(ka.get(), kb.get()) == 1;
  ERR_clear_error();
  return same;
}

}  // namespace tavu::ecdsa
