// A scriptable game service for tests: answers each "METHOD /path" with replies the test sets up, and can
// misbehave as real networks do — wrong lengths, stalls, dropped connections. Listens on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavu::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                             // kept whole up to 16 MiB
  int64_t bodySize = 0;
  std::string bodySha256;
};

struct FakeReply {
  int status = 200;
  std::string body = {};
  std::string contentType = "application/octet-stream";
  int64_t contentLength = -1;                 // declared length; -1: the body's own
  int64_t sendBytes = -1;                     // send only this many body bytes, then…
  bool stallAfterSend = false;                // …go silent until the client gives up, or
  bool dropAfterSend = false;                 // …close the connection
  std::chrono::milliseconds delay{0};         // before the reply header
  std::vector<std::pair<std::string, std::string>> headers = {};  // more header fields
};

// The reply of a blob server to `request` for `content`: 206 with the rest of it for "Range: bytes=<n>-"
// and with bytes n to m for "Range: bytes=<n>-<m>" (n below the size; m past the end is the end), 416 for
// n at or past the size, else 200 with all of it.
FakeReply blobReply(const FakeRequest& request, const std::string& content);

class FakeService {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  FakeService();
  ~FakeService();

  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Replies for "METHOD /path" (path without query). A later call replaces the handler.
  void on(const std::string& methodPath, Handler handler);
  // Replies in order; the last one repeats.
  void sequence(const std::string& methodPath, std::vector<FakeReply> replies);
  // Serves GET and HEAD /game/blob/<sha256> for these contents (keyed by their SHA-256), answering
  // ranges as blobReply does.
  void serveBlobs(const std::vector<std::string>& contents);

  // How many requests "METHOD /path" has had, and every request seen, in order.
  int count(const std::string& methodPath) const;
  std::vector<FakeRequest> requests() const;
  // Body bytes written to clients so far, over all requests.
  int64_t bytesServed() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavu::testing
