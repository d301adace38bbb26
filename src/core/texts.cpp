/*
 * Turns Error values into the sentences people read and into the short kind names the page gets.
 * reason() is the base: it picks a fixed text by kind or falls back to the error's detail, and the
 * check, download and publish functions either return it as it is or put words around it. Nothing
 * here keeps state, so the result depends on the Error alone.
 */
#include "core/texts.h"

namespace tavu::texts {

std::string reason(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::notPublished: return std::string(kNotPublished);
    case ErrorKind::httpStatus: return "HTTP " + std::to_string(e.status());
    case ErrorKind::wrongSize: return std::string(kWrongSize);
    case ErrorKind::integrity: return std::string(kIntegrity);
    case ErrorKind::unsafePath: return std::string(kUnsafePath);
    case ErrorKind::badRelease:
      return e.context().empty() ? std::string(kBadRelease) : std::string(kBadRelease) + ": " + e.context();
    case ErrorKind::notInstalled: return std::string(kNotInstalled);
    case ErrorKind::badSignature: return std::string(kBadSignature);
    case ErrorKind::rollback: return std::string(kRollback);
    case ErrorKind::signingKey: return std::string(kSigningKey);
    // The figures are left out when volumeFull() is set; otherwise the text gives the download,
    // the margin and the free space in MB.
    case ErrorKind::noSpace:
      if (e.volumeFull()) return std::string(kDiskFull);
      return std::string(kDiskFull) + ": ההורדה צריכה " + std::to_string(e.downloadMB()) + " MB ועוד " +
             std::to_string(e.marginMB()) + " MB מרווח, פנויים " + std::to_string(e.freeMB()) + " MB";
    case ErrorKind::fileInUse: return std::string(kFileInUse);
    case ErrorKind::noPermission: return std::string(kNoPermission);
    // Connection, timeout, tls, dns, disk and refused errors have no fixed text here and show
    // their detail.
    default: return e.detail();
  }
}

std::string reachKind(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::connection: return "unreachable";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::dns: return "dns";
    default: return "";
  }
}

std::string errorKind(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::noSpace: return "diskFull";
    case ErrorKind::fileInUse: return "inUse";
    case ErrorKind::noPermission: return "permission";
    default: return reachKind(e);
  }
}

namespace {

// A manifest that was had and refused: its own text, without the words about the connection.
bool refusedRelease(ErrorKind k) {
  return k == ErrorKind::unsafePath || k == ErrorKind::badRelease || k == ErrorKind::badSignature ||
         k == ErrorKind::rollback;
}

}  // namespace

std::string checkFailed(const Error& e) {
  if (refusedRelease(e.kind())) return reason(e);
  return std::string(kNoUpdateServer) + reason(e);
}

// Refused releases come first because such an error can carry a context too: badRelease with
// context "a/b" must read as a bad file list naming a/b, not as a failed download of a/b. Local
// disk failures without a context skip checkFailed, whose wording would blame the update server.
std::string downloadFailed(const Error& e) {
  if (refusedRelease(e.kind())) return reason(e);
  if (!e.context().empty()) return "ההורדה של " + e.context() + " נכשלה: " + reason(e);
  switch (e.kind()) {
    case ErrorKind::disk:
    case ErrorKind::fileInUse:
    case ErrorKind::noPermission:
    case ErrorKind::noSpace: return reason(e);
    default: return checkFailed(e);
  }
}

std::string cannotStartGame(const Error& e) { return std::string(kCannotStartGame) + e.detail(); }

std::string publishFailed(const Error& e) {
  if (e.kind() == ErrorKind::unsafePath) return "הפרסום נכשל: " + e.context() + " הוא קישור";
  if (e.kind() == ErrorKind::refused)
    return e.context().empty() ? "פרסום נכשל: " + e.detail() : "העלאת " + e.context() + " נכשלה: " + e.detail();
  return reason(e);
}

}  // namespace tavu::texts
