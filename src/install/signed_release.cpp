/*
 * Fetches the release manifest and, when a public key is configured, accepts it only if its
 * signature verifies and it is not older than the installed one. Without a key, getJSON fills the
 * manifest directly and neither check runs. Age is judged by publish time, else by the time in the
 * version.
 */
#include "install/signed_release.h"

#include "common/ecdsa.h"
#include "install/check.h"

namespace tavu::install {

namespace {

// The date and time part, "YYYY.MM.DD-HHMM", of a version of the publisher's form; empty otherwise.
std::string timePart(const std::string& v) {
  // The closing "-" is required: "2024.05.01-1230-x" yields its first 15 characters,
  // "2024.05.01-1230" alone yields nothing.
  static const char kForm[] = "dddd.dd.dd-dddd-";
  if (v.size() < sizeof kForm - 1) return {};
  for (size_t i = 0; i < sizeof kForm - 1; i++) {
    bool digit = v[i] >= '0' && v[i] <= '9';
    if (kForm[i] == 'd' ? !digit : v[i] != kForm[i]) return {};
  }
  return v.substr(0, 15);
}

}  // namespace

bool olderRelease(const std::string& remote, const std::string& installed) {
  std::string a = timePart(remote), b = timePart(installed);
  // Fixed-width digits make text order time order; a version of another form never counts as
  // older.
  return !a.empty() && !b.empty() && a < b;
}

bool olderRelease(const Manifest& remote, const Manifest& installed) {
  // At equal times, a different version also counts as older.
  if (remote.published > 0 && installed.published > 0)
    return remote.published < installed.published ||
           (remote.published == installed.published && remote.version != installed.version);
  return olderRelease(remote.version, installed.version);
}

Error fetchRelease(const TaskContext& c, Manifest& out, const std::atomic<bool>* halt) {
  const Config& config = c.config;
  const std::string url = config.serviceUrl + "/game/manifest.json";
  if (config.releasePublicKey.empty()) return getJSON(c.http, config.timings, url, out, halt);

  std::string body, signature;
  bool cut = false;
  if (Error e = getDocument(c.http, config.timings, url, kManifestLimit, body, cut, halt); !e.ok()) return e;
  if (cut) return Error(ErrorKind::badManifest, "manifest larger than 8 MiB");
  Error e = getDocument(c.http, config.timings, config.serviceUrl + "/game/manifest.sig", kSignatureLimit, signature,
                        cut, halt);
  if (e.kind() == ErrorKind::notPublished) return Error(ErrorKind::badSignature, "the release is not signed");
  if (!e.ok()) return e;
  // The signature covers the raw body, so it is checked before parsing.
  if (cut || !ecdsa::verify(config.releasePublicKey, body, signature))
    return Error(ErrorKind::badSignature, "the signature does not verify with the built-in key");

  std::string reason;
  if (!parseManifest(body, out, reason)) return Error(ErrorKind::badManifest, reason);
  // On a rollback error, out is already filled.
  if (auto local = localManifest(config.installDir); local && olderRelease(out, *local))
    return Error(ErrorKind::rollback, out.version + " is older than the installed " + local->version);
  return Error();
}

}  // namespace tavu::install
