// The HTTP/1.1 server under the game service (Boost.Beast). It reads each request's head, asks
// the application how to read the body (into memory, streamed into a hashed temporary file, or
// not at all), runs the handler on a worker pool, and streams the reply, from a file when the
// reply names one. Every read and write has an idle limit; every body has a size limit; the
// number of open connections has a cap, and when it is reached the connections that wait idle
// for a request are closed first (the longest waiting first) before another is accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http_types.h"

namespace tavu::svc {

struct HttpHandlers {
  // Called on an I/O thread with the request's head (no body yet). Must be quick.
  std::function<BodyPlan(const HttpRequest&)> plan;
  // Called on a worker thread with the whole request. May block on the database; work that
  // waits on other machines belongs elsewhere, with a deferred reply (HttpResponse::deferred).
  // Every deferred reply must be delivered or dropped before the server is destroyed (stop the
  // server, then end the work that holds them).
  std::function<HttpResponse(HttpRequest&)> handle;
  // The reply for failures the server detects itself: 400 (malformed request), 413 (body over
  // its limit), 500 (the handler threw), 507 (an upload could not be written to disk).
  std::function<HttpResponse(int status)> failure;
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;       // 0: any free port (see HttpServer::port)
  int ioThreads = 2;
  int workerThreads = 8;
  int headerSeconds = 30;       // to receive a request head
  int idleSeconds = 60;         // longest pause inside a body or a reply
  std::size_t headerLimit = 16 * 1024;
  int maxConnections = 1024;    // open connections at most
};

class HttpServer {
 public:
  // Binds and starts serving at once. On failure gives nullptr and sets `error`.
  static std::unique_ptr<HttpServer> start(const HttpServerOptions& options, HttpHandlers handlers,
                                           std::string* error);
  virtual ~HttpServer() = default;

  // The bound port.
  virtual std::uint16_t port() const = 0;
  // Stops accepting, ends every connection and waits for the workers; replies delivered later
  // are dropped. Called by the destructor too.
  virtual void stop() = 0;
};

}  // namespace tavu::svc
