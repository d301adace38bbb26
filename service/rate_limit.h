// Per-client request limits (token buckets) and the client address behind trusted proxies.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http_types.h"

namespace tavu::svc {

// Each key may make `perMinute` requests in a burst, and gets one more every 60/perMinute
// seconds. Any thread may call.
class RateLimiter {
 public:
  explicit RateLimiter(int perMinute) : perMinute_(perMinute) {}

  // Counts one request of `key` at `now` (seconds). 0 when allowed, else the seconds until the
  // next request would be allowed (at least 1).
  std::int64_t take(const std::string& key, std::int64_t now);

 private:
  struct Bucket {
    double tokens;
    std::int64_t last;
  };
  int perMinute_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The client's address: the direct peer, unless the peer is one of `trusted`; then the right-most
// address of X-Forwarded-For that is not itself a trusted proxy (the left-most when all are).
// Addresses are compared in their canonical form (IPv4 also when written IPv6-mapped).
std::string clientAddress(const HttpRequest& req, const std::vector<std::string>& trusted);

// The canonical text of an IP address (IPv4-mapped IPv6 as plain IPv4); "" when not an address.
std::string canonicalAddress(const std::string& text);

}  // namespace tavu::svc
