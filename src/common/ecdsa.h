// ECDSA P-256 with SHA-256: release signatures (OpenSSL on Linux, BCrypt on Windows).
//
// Keys are PEM text: a public key is a SubjectPublicKeyInfo ("PUBLIC KEY", what `openssl ec -pubout`
// writes); a private key is either SEC1 ("EC PRIVATE KEY", what `openssl ecparam -name prime256v1
// -genkey -noout` writes) or PKCS#8 ("PRIVATE KEY"). A signature is the DER encoding of (r, s) over the
// SHA-256 of the message, what `openssl dgst -sha256 -sign` writes.
//
// No function here ever puts key material into an error text. Every function may be called from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace tavu::ecdsa {

// True only when `publicPem` holds a P-256 public key and `signature` is a valid DER signature of
// `message` by its private key. Any malformed input gives false.
bool verify(std::string_view publicPem, std::string_view message, std::string_view signature);

// Signs `message`; gives false with a reason in `error` when the key cannot be read or is not P-256.
bool sign(std::string_view privatePem, std::string_view message, std::string& signature, std::string& error);

// The public key (SubjectPublicKeyInfo PEM) of a private key.
bool publicKeyOf(std::string_view privatePem, std::string& publicPem, std::string& error);

// A fresh key pair from the system's random generator: the private key PEM (PKCS#8 on Linux, SEC1 on
// Windows; both read back by sign) and its public key PEM.
bool generate(std::string& privatePem, std::string& publicPem, std::string& error);

// True when `publicPem` holds a P-256 public key.
bool isPublicKey(std::string_view publicPem);

// True when both texts hold the same public key (PEM layout may differ).
bool samePublicKey(std::string_view a, std::string_view b);

}  // namespace tavu::ecdsa
