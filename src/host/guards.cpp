#include "host/guards.h"

namespace tavu {

namespace {

size_t countHeader(const net::Request& request, std::string_view name) {
  size_t n = 0;
  for (const auto& h : request.headers) n += net::equalsIgnoreCase(h.name, name);
  return n;
}

}  // namespace

net::Response localOnly(net::Request& request, const std::string& host, const std::string& origin,
                        const net::Router& router) {
  // Two values of one of these would let a check read one while something behind it reads the other.
  if (countHeader(request, "Host") > 1 || countHeader(request, "Origin") > 1) return net::textError(400, "bad request");
  // The finishing page is static and holds nothing; it is served whatever the Host, so a sign-in that
  // comes back under another name still shows its page, whose post is then refused.
  if (request.header("Host") != host && request.path != "/auth/done") return net::textError(403, "forbidden");
  if (std::string o = request.header("Origin"); !o.empty() && o != origin) return net::textError(403, "forbidden");
  if (request.method == "POST" && request.path.rfind("/api/", 0) == 0 &&
      request.header("Content-Type") != "application/json")
    return net::textError(415, "json only");
  return router.route(request);
}

}  // namespace tavu
