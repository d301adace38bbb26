// The loopback HTTP server: Boost.Beast over Asio.
//
// Each connection reads its request header within a time limit (5 s by default; a client that is slower is
// disconnected), then the body up to the limit that the path's route sets; a body that stalls (no byte
// for 30 s) closes the connection. Cheap handlers (answers from memory) run at once on the I/O thread;
// every other handler runs on a small fixed pool, and the reply is written back on the connection's I/O
// strand. Connections are kept alive as HTTP/1.1 allows and closed after 60 s without a request; the
// header time-out starts with the next request's first byte. A failed accept (out of descriptors, say)
// waits a moment before the next one rather than spinning.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/http.h"

namespace tavu::net {

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  // Body limit for a request path; a request whose body exceeds it reaches the handler with its first
  // `limit` bytes (or none, when it is far larger) and `bodyTooLarge` set, and the connection is closed
  // after the reply.
  std::function<size_t(const std::string& path)> bodyLimit;
  // True for paths whose handler answers at once from memory: it runs on the I/O thread.
  std::function<bool(const std::string& path)> runInline;
  int ioThreads = 1;
  int handlerThreads = 4;  // the pool for every other handler; requests beyond it wait their turn
  std::chrono::milliseconds idleTimeout{60000};   // a kept-alive connection without a next request
  std::chrono::milliseconds bodyStallLimit{30000};  // a request body that stops arriving
  std::chrono::milliseconds acceptBackoff{100};   // the pause after a failed accept
};

class Server {
 public:
  using Handler = std::function<Response(Request&)>;

  Server(Handler handler, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens a TCP listener on the IPv4 address and port. Gives false with a reason when it cannot.
  bool listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t port() const;

  // Starts serving on background threads; returns at once. Serving lasts until stop() or destruction.
  void start();
  // Stops serving, waits for running handlers (queued ones are dropped) and releases the listener. The
  // server cannot start again.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavu::net
