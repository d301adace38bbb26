#include "publish/signing_key.h"

#include <mutex>

#include "common/der.h"
#include "common/ecdsa.h"
#include "platform/files.h"

namespace tavu::publish {

namespace fs = std::filesystem;

fs::path signingKeyPath(const Config& config) { return config.dataDir / kSigningKeyName; }

Error signingKeyFor(const Config& config, std::string& key) {
  key.clear();
  std::optional<std::string> text = platform::readFile(signingKeyPath(config));
  const bool required = !config.releasePublicKey.empty();
  if (!text) return required ? Error(ErrorKind::signingKey, "no signing key in the data folder") : Error();
  std::string publicKey, error;
  if (!ecdsa::publicKeyOf(*text, publicKey, error)) return Error(ErrorKind::signingKey, error);
  if (required && !ecdsa::samePublicKey(publicKey, config.releasePublicKey))
    return Error(ErrorKind::signingKey, "the signing key is not the pair of the built-in key");
  key = std::move(*text);
  return Error();
}

Error signRelease(const std::string& key, const std::string& manifest, std::string& header) {
  std::string signature, error;
  if (!ecdsa::sign(key, manifest, signature, error)) return Error(ErrorKind::signingKey, error);
  header = der::base64Encode(signature);
  return Error();
}

SigningKeyStatus signingKeyStatus(const Config& config) {
  SigningKeyStatus s;
  s.required = !config.releasePublicKey.empty();
  if (std::optional<std::string> text = platform::readFile(signingKeyPath(config))) {
    std::string error;
    s.present = ecdsa::publicKeyOf(*text, s.publicKey, error);
    s.matches = s.present && (!s.required || ecdsa::samePublicKey(s.publicKey, config.releasePublicKey));
  }
  return s;
}

bool createSigningKey(const Config& config, std::string& publicKey, bool& exists, std::string& error) {
  // Two requests at once must not both find the place empty.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::error_code ec;
  exists = fs::exists(fs::symlink_status(signingKeyPath(config), ec));
  if (exists) return false;
  std::string privateKey;
  if (!ecdsa::generate(privateKey, publicKey, error)) return false;
  bool saved = platform::writeFileAtomic(signingKeyPath(config), privateKey, 0600, error);
  std::fill(privateKey.begin(), privateKey.end(), '\0');
  return saved;
}

}  // namespace tavu::publish
