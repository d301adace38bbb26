// Signed releases: with the owner's public key built in, the launcher takes only a manifest that the
// owner signed, and never one older than the installed release.
#pragma once

#include <atomic>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

inline constexpr size_t kSignatureLimit = 1024;  // a P-256 signature in DER is at most 72 bytes

// The service's current manifest, for the check. Without a release key (Config::releasePublicKey empty)
// it is getJSON's. With one, the manifest's bytes and "/game/manifest.sig" are fetched and the signature
// is verified over exactly those bytes before anything is decoded: a missing, malformed or wrong
// signature gives badSignature; a signed manifest older than the local manifest (olderRelease()) gives
// rollback. Fetch failures are getDocument's.
// `halt`, when given, ends both fetches early (paused).
Error fetchRelease(const TaskContext& context, Manifest& out, const std::atomic<bool>* halt = nullptr);

// True when both versions have the publisher's form "YYYY.MM.DD-HHMM-xxxxxx" and `remote` was made at
// an earlier minute than `installed`. Versions of another form are never older.
bool olderRelease(const std::string& remote, const std::string& installed);

// True when `remote` is no later than `installed`: when both carry a publishing time, by that time (an
// earlier one, or the same one for another version); otherwise by their versions' minutes, as above.
// The version's minute is the publisher's local time, so only the publishing time orders releases made
// on machines in different time zones.
bool olderRelease(const Manifest& remote, const Manifest& installed);

}  // namespace tavu::install
