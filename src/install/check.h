// The update check: the service's current manifest against the install folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"

namespace tavu::install {

inline constexpr size_t kManifestLimit = 8 * 1024 * 1024;
inline constexpr size_t kVersionLimit = 128;  // bytes of "version"

// Sleeps for `wait`, or less when `halt` (when given) turns true.
void waitUnlessHalted(const std::atomic<bool>* halt, Millis wait);

// Fetches one document by GET, with the attempts, waits and endings of getJSON below. A 200 body is read
// up to `limit` bytes: a longer one gives its first `limit` bytes and `cut`; one that breaks off ends at
// once (badManifest). When `halt` is given and turns true, the request and the waits end within about
// 100 ms (paused).
Error getDocument(platform::HttpClient& http, const Timings& timings, const std::string& url, size_t limit,
                  std::string& body, bool& cut, const std::atomic<bool>* halt = nullptr);

// Fetches one manifest by GET: 4 attempts, each limited by Timings.manifestRequestLimit, with the waits
// of Timings.manifestWaits after failed attempts (also after the last). A 404 ends at once (notPublished);
// another status fails the attempt (httpStatus) and its body is not read; a 200 body is read up to 8 MiB
// and decoded, and a decoding failure ends at once (badManifest), as does a 200 body cut short.
Error getJSON(platform::HttpClient& http, const Timings& timings, const std::string& url, Manifest& out,
              const std::atomic<bool>* halt = nullptr);

struct Needed {
  std::vector<const FileEntry*> files;  // entries of the manifest, in its order
  int64_t bytes = 0;
};

// The entries of `m` that the install folder lacks: missing, another size, or another hash recorded in
// the local manifest — or, for a file placed by an unfinished download of `m` itself, in its journal. They
// point into `m`, which must outlive them. Reads no file content; never fails.
Needed needed(const std::filesystem::path& installDir, const Manifest& m);

// The manifest as a whole, before any file is fetched: no negative size, sizes that sum below 2^63, a
// version of at most 128 bytes (badRelease); no path that lands on the launcher's own files
// (".manifest.json" and "config.json" in the install folder, any "*.part", the staging folder) and no two paths equal without
// regard to letter case, which are one file on Windows (unsafePath).
Error checkRelease(const Manifest& m);

// Starts a check: its number, which stays the latest until another check starts.
uint64_t startCheck(Status& status);

// Fetches the service's manifest, refuses one that lies, works out what is needed, and stores the figures
// (remoteVersion, needBytes, needFiles, checked) under the status lock, unless a check started after this
// one (`number`, from startCheck). State and error are the caller's. `fetched`, when given, receives the
// manifest, whether or not its figures were stored. `halt`, when given, ends the fetch early (paused).
Error check(const TaskContext& context, uint64_t number, Manifest* fetched = nullptr,
            const std::atomic<bool>* halt = nullptr);

}  // namespace tavu::install
