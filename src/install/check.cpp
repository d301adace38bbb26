#include "install/check.h"

#include <map>
#include <thread>

#include "core/transport.h"
#include "install/paths.h"
#include "platform/http_client.h"

namespace tavu::install {

Error getJSON(platform::HttpClient& http, const Timings& t, const std::string& url, Manifest& out) {
  const size_t attempts = t.manifestWaits.size();
  Error last;
  for (size_t n = 0; n < attempts; n++) {
    platform::HttpRequest req;
    req.url = url;
    req.timeout = t.manifestRequestLimit;
    std::string body;
    bool cut = false;
    platform::BodySink sink;
    sink.write = [&](const char* data, size_t size) {
      size_t room = kManifestLimit - body.size();
      body.append(data, std::min(size, room));
      if (size > room) {
        cut = true;
        sink.stopped = "manifest larger than 8 MiB";
        return false;
      }
      return true;
    };
    int status = 0;
    std::string transport;
    platform::NetFailure failure = platform::NetFailure::none;
    bool ok = http.send(req, status, &sink, transport, &failure);
    if (ok || cut) {
      if (cut) status = 200;
      if (status == 200) {
        // A body cut at the limit is decoded as far as it goes: a document longer than the limit
        // fails to decode, and the failure is final.
        std::string reason;
        if (!parseManifest(body, out, reason)) return Error(ErrorKind::badManifest, reason);
        return Error();
      }
      if (status == 404) return Error(ErrorKind::notPublished);
      last = Error::http(status);
    } else {
      last = transportError(failure, transport);
    }
    std::this_thread::sleep_for(t.manifestWaits[n]);
  }
  return last;
}

Needed needed(const std::filesystem::path& installDir, const Manifest& m) {
  std::map<std::string, std::string> recorded;
  if (auto local = localManifest(installDir))
    for (const auto& f : local->files) recorded[f.path] = f.sha256;
  Needed out;
  for (const auto& f : m.files) {
    std::error_code ec;
    auto target = targetPath(installDir, f.path);
    auto size = std::filesystem::file_size(target, ec);
    auto it = recorded.find(f.path);
    const std::string& hash = it == recorded.end() ? std::string() : it->second;
    if (ec || int64_t(size) != f.size || hash != f.sha256) {
      out.files.push_back(f);
      out.bytes += f.size;
    }
  }
  return out;
}

Error check(const TaskContext& c) {
  Manifest m;
  if (Error e = getJSON(c.http, c.config.timings, c.config.serviceUrl + "/game/manifest.json", m); !e.ok()) return e;
  Needed need = needed(c.config.installDir, m);
  c.status.update([&](Progress& p, std::optional<Manifest>& remote) {
    p.remoteVersion = m.version;
    p.needBytes = need.bytes;
    p.needFiles = int64_t(need.files.size());
    p.checked = true;
    remote = std::move(m);
  });
  return Error();
}

}  // namespace tavu::install
