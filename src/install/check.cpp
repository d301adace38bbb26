#include "install/check.h"

#include <map>
#include <thread>

#include "host/launcher.h"
#include "install/paths.h"
#include "platform/http_client.h"

namespace tavu::install {

bool getJSON(Launcher& l, const std::string& url, Manifest& out, std::string& error) {
  const auto& t = l.config.timings;
  const size_t attempts = t.manifestWaits.size();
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
    bool ok = l.http.send(req, status, &sink, error);
    if (ok || cut) {
      if (cut) status = 200;
      if (status == 200) {
        // A body cut at the limit is decoded as far as it goes: a document longer than the limit
        // fails to decode, and the failure is final.
        return parseManifest(body, out, error);
      }
      if (status == 404) {
        error = "עוד לא פורסמה גרסה של המשחק";
        return false;
      }
      error = "HTTP " + std::to_string(status);
    }
    std::this_thread::sleep_for(t.manifestWaits[n]);
  }
  return false;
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

bool check(Launcher& l, std::string& error) {
  Manifest m;
  std::string fetchError;
  if (!getJSON(l, l.config.serviceUrl + "/game/manifest.json", m, fetchError)) {
    error = "אין חיבור לשרת העדכונים: " + fetchError;
    return false;
  }
  Needed need = needed(l.config.installDir, m);
  l.status.update([&](Progress& p, std::optional<Manifest>& remote) {
    p.version = m.version;
    p.need = need.bytes;
    p.needN = int64_t(need.files.size());
    p.checked = true;
    remote = std::move(m);
  });
  return true;
}

}  // namespace tavu::install
