// Exact-path routing. A request whose path has no route of its own goes to the "/" route.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "net/http.h"

namespace tavu::net {

using Handler = std::function<Response(Request&)>;

// Bodies of routes that do not read them are still drained up to this size on a kept-alive connection.
inline constexpr size_t kDefaultBodyLimit = 64 * 1024;

// Where a route's handler runs: on the server's handler pool, or, for handlers that answer from memory at
// once, on the I/O thread that read the request.
enum class Cost { pooled, cheap };
inline constexpr Cost kCheap = Cost::cheap;

class Router {
 public:
  // Routes are kept in the order they are added. `bodyLimit` is the most a handler gets to read.
  void add(std::string path, Handler handler, size_t bodyLimit = kDefaultBodyLimit, Cost cost = Cost::pooled);

  Response route(Request& request) const;
  size_t bodyLimit(const std::string& path) const;
  bool cheap(const std::string& path) const;
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::string path;
    Handler handler;
    size_t bodyLimit;
    Cost cost;
  };
  const Route* find(const std::string& path) const;
  std::vector<Route> routes_;
};

// Admits POST only: any other method gets the plain-text error reply 405 "POST only".
Handler post(Handler handler);

}  // namespace tavu::net
