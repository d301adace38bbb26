// The owner's release signing key: a PEM private key (ECDSA P-256) in the data folder,
// "release-key.pem", readable by its owner only. Made by the console, never sent anywhere, never logged
// or shown; only its public key leaves the launcher.
#pragma once

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/error.h"

namespace tavu::publish {

inline constexpr const char* kSigningKeyName = "release-key.pem";

std::filesystem::path signingKeyPath(const Config& config);

// The key a publish signs with, in `key`. A launcher with a release key built in needs the signing key
// and it must be that key's pair; one without signs when a signing key is present. Empty `key` with
// success: the release goes out unsigned. A key file that cannot be used fails (signingKey), as does a
// missing or other key where one is required.
Error signingKeyFor(const Config& config, std::string& key);

// "X-Release-Signature"'s value for these exact manifest bytes: the DER signature in base64.
Error signRelease(const std::string& key, const std::string& manifest, std::string& header);

// What the console shows: whether a key is present, its public key PEM, whether this launcher requires
// signed releases and whether the key present is the required one.
struct SigningKeyStatus {
  bool present = false;
  std::string publicKey;
  bool required = false;
  bool matches = false;
};
SigningKeyStatus signingKeyStatus(const Config& config);

// Makes a key pair and saves the private key (0600) where none is yet; gives the public key PEM. False
// with `exists` when a key is already there (it is never replaced: every launcher built with its public
// key would refuse the next release), or with the reason in `error`.
bool createSigningKey(const Config& config, std::string& publicKey, bool& exists, std::string& error);

}  // namespace tavu::publish
