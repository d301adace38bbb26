// HTTP client for the game service (libcurl on Linux, WinHTTP on Windows).
//
// Bodies stream both ways: a reply body is handed to a sink piece by piece, and a request body can be
// sent from a file without holding it in memory. TLS certificates are verified with the system's
// defaults. Redirects are followed (at most 10), but never from HTTPS to plain HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavu::platform {

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, PUT, POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body: `body`, or, when `bodyFile` is set, the first `bodySize` bytes of that file read
  // in chunks while sending.
  std::string body;
  std::filesystem::path bodyFile;
  int64_t bodySize = 0;
  // The whole request — connecting, sending, the reply's header and body — must end within this; zero
  // means no limit.
  std::chrono::milliseconds timeout{0};
  // The request fails when no byte moves either way for longer than this — while connecting, sending,
  // waiting for the reply or reading its body; zero: no limit. A stall may be noticed up to about a
  // second after the limit has passed, so the limit suits seconds rather than milliseconds.
  std::chrono::milliseconds stallLimit{0};
  // When set, the request ends (a transport failure, NetFailure::other) soon after the flag turns true,
  // also while it waits for the reply: within about 100 ms.
  const std::atomic<bool>* cancel = nullptr;
};

// Receives the reply: `begin` (when set) once with the final status, after the reply header and any
// redirects and before the first body byte; then `write` with the body in order. Either returning false
// stops the transfer; send() then fails with the text `stopped` that the sink left.
struct BodySink {
  std::function<bool(int status)> begin;
  std::function<bool(const char* data, size_t size)> write;
  std::string stopped;
  // The final reply's Content-Range header ("" when it has none), set before `begin` is called.
  std::string contentRange;
};

// What kind of transport failure send() reported.
enum class NetFailure {
  none,
  connect,  // the connection was refused, reset or broke off
  dns,      // the host name was not found
  timeout,  // the time limit passed, or no byte moved for longer than the stall limit
  tls,      // the secure connection failed (certificate, handshake)
  other,    // anything else: a stopped sink, a body file that cannot be read, a malformed reply
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and streams the reply body to `sink` (nullptr: the body is read and dropped).
  // Gives true with the reply's status when a complete reply came, whatever its status; false with a
  // transport error text (connection failure, time-out, stall, a body cut short, a stopped sink).
  // Safe to call from several threads at once; connections are reused between calls. `failure`, when
  // given, receives the kind of a transport failure (none on success).
  bool send(const HttpRequest& request, int& status, BodySink* sink, std::string& error,
            NetFailure* failure = nullptr);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavu::platform
