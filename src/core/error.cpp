/*
 * Turns a failure value into text for the log: kindName gives each kind a fixed short name, and
 * technical() puts that name before the context and detail the Error carries.
 */
#include "core/error.h"

namespace tavu {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name here.
const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none: return "none";
    case ErrorKind::connection: return "connection";
    case ErrorKind::dns: return "dns";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::httpStatus: return "http";
    case ErrorKind::refused: return "refused";
    case ErrorKind::notPublished: return "not-published";
    case ErrorKind::badManifest: return "bad-manifest";
    case ErrorKind::unsafePath: return "unsafe-path";
    case ErrorKind::badRelease: return "bad-release";
    case ErrorKind::wrongSize: return "wrong-size";
    case ErrorKind::integrity: return "integrity";
    case ErrorKind::badSignature: return "bad-signature";
    case ErrorKind::rollback: return "rollback";
    case ErrorKind::signingKey: return "signing-key";
    case ErrorKind::disk: return "disk";
    case ErrorKind::startFailed: return "start-failed";
    case ErrorKind::notInstalled: return "not-installed";
    case ErrorKind::noSpace: return "no-space";
    case ErrorKind::fileInUse: return "file-in-use";
    case ErrorKind::noPermission: return "no-permission";
    case ErrorKind::paused: return "paused";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

// Empty parts drop out with their punctuation: Error::http(404) has no context and reads "http:
// HTTP 404".
std::string Error::technical() const {
  std::string out = kindName(kind_);
  if (!context_.empty()) out += " [" + context_ + "]";
  if (!detail_.empty()) out += ": " + detail_;
  return out;
}

}  // namespace tavu
