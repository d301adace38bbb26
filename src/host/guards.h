// The guards in front of every local handler.
//
// The server listens on loopback only, but any page the player visits can make the browser send requests
// to it. localOnly checks, in this order:
//   0. A request with more than one Host or more than one Origin header is refused with 400 "bad request".
//   1. Host: exactly "127.0.0.1:<port>", else 403 "forbidden". A page on a rebound DNS name reaches the
//      same socket but names another host, so it can read no route. The static finishing page
//      ("/auth/done") is the one exception.
//   2. Origin: when present and non-empty, exactly "http://127.0.0.1:<port>", else 403 "forbidden".
//   3. A POST to a path under "/api/" must carry the content type exactly "application/json", else
//      415 "json only".
// Then the request goes to the router, where state-changing routes are wrapped in net::post.
#pragma once

#include "net/router.h"

namespace tavu {

net::Response localOnly(net::Request& request, const std::string& host, const std::string& origin,
                        const net::Router& router);

}  // namespace tavu
