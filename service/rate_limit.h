// Per-client request limits (token buckets) and the client address behind trusted proxies.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http_types.h"

namespace tavu::svc {

// Each key may make `perMinute` requests in a burst, and gets one more every 60/perMinute
// seconds. At most `maxKeys` keys are kept: when the table is full, the counter that will be
// full again soonest is forgotten (one already full loses nothing), so a burst of new keys never
// hands a limited key its allowance back. Any thread may call.
class RateLimiter {
 public:
  explicit RateLimiter(int perMinute, std::size_t maxKeys = 50000)
      : perMinute_(perMinute), maxKeys_(maxKeys) {}

  // Counts one request of `key` at `now` (seconds). 0 when allowed, else the seconds until the
  // next request would be allowed (at least 1).
  std::int64_t take(const std::string& key, std::int64_t now);
  std::size_t size();

 private:
  struct Bucket {
    double tokens;
    std::int64_t last;
  };
  // When a bucket holds its whole allowance again.
  double fullAt(const Bucket& b) const;

  int perMinute_;
  std::size_t maxKeys_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::set<std::pair<double, std::string>> byFullAt_;
};

// A budget of one instance for all clients together: `perSecond` a second, at most one
// second's worth at once; 0 is no budget. Any thread may call.
class SharedBudget {
 public:
  explicit SharedBudget(int perSecond) : perSecond_(perSecond), tokens_(perSecond) {}
  // Counts one use at `now` (seconds): false when the budget is spent for now.
  bool take(std::int64_t now);

 private:
  int perSecond_;
  std::mutex mu_;
  double tokens_;
  std::int64_t last_ = 0;
};

// The key a client's requests are counted under: its address, or for IPv6 its /64 (one
// subscriber's network, where each device, and an attacker, may take any address).
std::string limitKey(const std::string& address);

// The client's address: the direct peer, unless the peer is one of `trusted`; then the right-most
// address of X-Forwarded-For that is not itself a trusted proxy (the left-most when all are).
// Addresses are compared in their canonical form (IPv4 also when written IPv6-mapped).
std::string clientAddress(const HttpRequest& req, const std::vector<std::string>& trusted);

// The canonical text of an IP address (IPv4-mapped IPv6 as plain IPv4); "" when not an address.
std::string canonicalAddress(const std::string& text);

}  // namespace tavu::svc
