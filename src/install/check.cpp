#include "install/check.h"

#include "install/move.h"

#include <chrono>
#include <climits>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/transport.h"
#include "install/chunked.h"
#include "install/journal.h"
#include "install/paths.h"
#include "install/signed_release.h"
#include "platform/http_client.h"

namespace tavu::install {

void waitUnlessHalted(const std::atomic<bool>* halt, Millis wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (halt && *halt) return;
    auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, Millis(20)));
  }
}

Error getDocument(platform::HttpClient& http, const Timings& t, const std::string& url, size_t limit,
                  std::string& body, bool& cut, const std::atomic<bool>* halt) {
  const size_t attempts = t.manifestWaits.size();
  Error last;
  for (size_t n = 0; n < attempts; n++) {
    platform::HttpRequest req;
    req.url = url;
    req.timeout = t.manifestRequestLimit;
    req.cancel = halt;
    body.clear();
    int status = 0;
    cut = false;
    platform::BodySink sink;
    // Only a 200's body is read: an error reply ends the attempt at its status.
    sink.begin = [&](int s) {
      status = s;
      if (s != 200) sink.stopped = "HTTP " + std::to_string(s);
      return s == 200;
    };
    sink.write = [&](const char* data, size_t size) {
      size_t room = limit - body.size();
      body.append(data, std::min(size, room));
      if (size > room) {
        cut = true;
        sink.stopped = "document larger than its limit";
        return false;
      }
      return true;
    };
    std::string transport;
    platform::NetFailure failure = platform::NetFailure::none;
    bool ok = http.send(req, status, &sink, transport, &failure);
    if (halt && *halt) return Error(ErrorKind::paused);
    if (status == 200 && (ok || cut)) return Error();
    // The release was there and its document broke off on the way: final, like one that does not decode.
    if (status == 200) return Error(ErrorKind::badManifest, transport);
    if (status == 404) return Error(ErrorKind::notPublished);
    last = status != 0 ? Error::http(status) : transportError(failure, transport);
    waitUnlessHalted(halt, t.manifestWaits[n]);
    if (halt && *halt) return Error(ErrorKind::paused);
  }
  return last;
}

Error getJSON(platform::HttpClient& http, const Timings& t, const std::string& url, Manifest& out,
              const std::atomic<bool>* halt) {
  std::string body;
  bool cut = false;
  if (Error e = getDocument(http, t, url, kManifestLimit, body, cut, halt); !e.ok()) return e;
  // A body cut at the limit is decoded as far as it goes: a document longer than the limit fails to
  // decode, and the failure is final.
  std::string reason;
  if (!parseManifest(body, out, reason)) return Error(ErrorKind::badManifest, reason);
  return Error();
}

Needed needed(const std::filesystem::path& installDir, const Manifest& m) {
  // The record's hashes by path; of a path recorded twice, the last.
  const auto local = localManifest(installDir);
  std::unordered_map<std::string_view, std::string_view> recorded;
  if (local) {
    recorded.reserve(local->files.size());
    for (const auto& f : local->files) recorded.insert_or_assign(f.path, f.sha256);
  }
  // Files placed by an unfinished download of this release: newer than the record.
  const auto placed = journaled(installDir, m.version);
  for (const auto& [path, f] : placed) recorded.insert_or_assign(path, f.sha256);
  Needed out;
  for (const auto& f : m.files) {
    std::error_code ec;
    auto target = targetPath(installDir, f.path);
    auto size = std::filesystem::file_size(target, ec);
    auto it = recorded.find(f.path);
    std::string_view hash = it == recorded.end() ? std::string_view() : it->second;
    if (ec || int64_t(size) != f.size || hash != f.sha256) {
      out.files.push_back(&f);
      out.bytes += f.size;
    }
  }
  return out;
}

Error checkRelease(const Manifest& m) {
  if (m.version.size() > kVersionLimit) return Error(ErrorKind::badRelease, "version longer than 128 bytes");
  int64_t sum = 0;
  std::vector<std::string_view> paths;
  paths.reserve(m.files.size());
  for (const auto& f : m.files) {
    if (f.size < 0) return Error(ErrorKind::badRelease, "negative size", f.path);
    if (f.size > INT64_MAX - sum) return Error(ErrorKind::badRelease, "sizes past 2^63", f.path);
    sum += f.size;
    // The launcher's own files (the shared rule), and anything in its staging folder.
    const std::string folded = foldCase(f.path);
    if (reservedPath(f.path) || std::string_view(folded).substr(0, folded.find('/')) == kStagingFolder)
      return Error(ErrorKind::unsafePath, "a launcher file", f.path);
    paths.push_back(f.path);
  }
  if (std::string twice = caseCollision(paths); !twice.empty())
    return Error(ErrorKind::unsafePath, "one file on Windows", twice);
  return Error();
}

uint64_t startCheck(Status& status) {
  return status.update([](Progress&, Coordination& k) { return ++k.checks; });
}

Error check(const TaskContext& c, uint64_t number, Manifest* fetched, const std::atomic<bool>* halt) {
  Manifest m;
  Error e = fetchRelease(c, m, halt);
  if (e.ok()) e = checkRelease(m);
  if (!e.ok()) return e;
  Needed need = needed(c.config.installDir, m);
  const int64_t fetch = bytesToFetch(c, need.files);
  c.status.update([&](Progress& p, Coordination& k) {
    if (k.checks != number) return;  // a later check reports instead
    p.remoteVersion = m.version;
    p.needBytes = need.bytes;
    p.fetchBytes = fetch;
    p.needFiles = int64_t(need.files.size());
    p.checked = true;
  });
  if (fetched) *fetched = std::move(m);
  return Error();
}

}  // namespace tavu::install
