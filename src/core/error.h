// Failures as values. A failure carries its kind (what the player's text depends on), the context it
// happened in (a release path, say) and the platform's own detail in English (for the log file, never
// shown as it is). The handler that reports to the player composes the text once, from the catalogue
// (texts.h); nothing parses an error's text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tavu {

enum class ErrorKind {
  none,
  // Reaching the game service.
  connection,    // refused, reset, cut short or otherwise broken
  dns,           // the service's host name was not found
  timeout,       // no answer in time, or the transfer stalled
  tls,           // the secure connection failed (certificate, handshake)
  httpStatus,    // the service answered with a status the request cannot use (status())
  refused,       // the service refused with a text of its own (detail() holds the reply text)
  // The release.
  notPublished,  // no release has been published yet
  badManifest,   // the manifest does not decode or lies about itself (detail() says how)
  unsafePath,    // the manifest names a path that must not be written (context() is the path)
  badRelease,    // the manifest lies about its files: a negative size, sizes past 2^63, an overlong version
  wrongSize,     // a file's bytes do not match its size in the manifest
  integrity,     // a file's bytes do not match its hash
  badSignature,  // the release's signature is missing, malformed or not the owner's (detail() says which)
  rollback,      // a signed release older than the installed one
  signingKey,    // publishing: the owner's signing key is missing or does not match the built-in key
  // This machine.
  disk,          // a file or folder operation failed (detail(): operation, path, the system's reason)
  startFailed,   // a program could not be started (detail(): the system's reason)
  notInstalled,  // the game is not installed
  noSpace,       // the volume is full, or lacks room for the download (downloadMB(), marginMB(), freeMB())
  fileInUse,     // another program holds the file (the running game, say)
  noPermission,  // the launcher may not write there
  paused,        // the player paused the download
};

class Error {
 public:
  Error() = default;
  explicit Error(ErrorKind kind, std::string detail = {}, std::string context = {}, int status = 0)
      : kind_(kind), detail_(std::move(detail)), context_(std::move(context)), status_(status) {}

  static Error http(int status) { return Error(ErrorKind::httpStatus, "HTTP " + std::to_string(status), {}, status); }
  // Room lacking before a download: what it still fetches and the margin kept beside it, against what is free.
  static Error noSpace(int64_t downloadMB, int64_t marginMB, int64_t freeMB) {
    Error e(ErrorKind::noSpace, "need " + std::to_string(downloadMB) + " MB and a margin of " +
                                    std::to_string(marginMB) + " MB, " + std::to_string(freeMB) + " MB free");
    e.needMB_ = downloadMB;
    e.marginMB_ = marginMB;
    e.freeMB_ = freeMB;
    return e;
  }

  bool ok() const { return kind_ == ErrorKind::none; }
  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const std::string& context() const { return context_; }
  int status() const { return status_; }
  int64_t downloadMB() const { return needMB_; }
  int64_t marginMB() const { return marginMB_; }
  int64_t freeMB() const { return freeMB_; }
  // A full volume found while writing, not by the count before the download.
  bool volumeFull() const { return kind_ == ErrorKind::noSpace && needMB_ == 0 && freeMB_ == 0 && marginMB_ == 0; }

  // The same failure, in the given context (the release path it concerns).
  Error in(std::string context) const {
    Error e = *this;
    e.context_ = std::move(context);
    return e;
  }

  // One English line for the log: the kind's name, the context and the detail.
  std::string technical() const;

 private:
  ErrorKind kind_ = ErrorKind::none;
  std::string detail_;
  std::string context_;
  int status_ = 0;
  int64_t needMB_ = 0, marginMB_ = 0, freeMB_ = 0;
};

const char* kindName(ErrorKind kind);

}  // namespace tavu
