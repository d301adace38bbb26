/*
 * Picks the handler for a request by its path, with the "/" route as fallback and 404 when there
 * is none. The body limit and the cost are looked up through the same find, so for a given path
 * they belong to the route whose handler will run.
 */
#include "net/router.h"

namespace tavu::net {

void Router::add(std::string path, Handler handler, size_t bodyLimit, Cost cost) {
  routes_.push_back({std::move(path), std::move(handler), bodyLimit, cost});
}

const Router::Route* Router::find(const std::string& path) const {
  const Route* root = nullptr;
  for (const auto& r : routes_) {
    // Of two routes with the same path, the first added wins.
    if (r.path == path) return &r;
    if (r.path == "/") root = &r;
  }
  return root;
}

Response Router::route(Request& request) const {
  const Route* r = find(request.path);
  if (!r) return textError(404, "404 page not found");
  return r->handler(request);
}

size_t Router::bodyLimit(const std::string& path) const {
  const Route* r = find(path);
  return r ? r->bodyLimit : kDefaultBodyLimit;
}

bool Router::cheap(const std::string& path) const {
  const Route* r = find(path);
  return r && r->cost == Cost::cheap;
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.path);
  return out;
}

Handler post(Handler handler) {
  return [handler = std::move(handler)](Request& request) {
    if (request.method != "POST") return textError(405, "POST only");
    return handler(request);
  };
}

}  // namespace tavu::net
