#include "rate_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text.h"

namespace tavu::svc {

namespace {

constexpr std::size_t kMaxKeys = 50000;

}  // namespace

std::int64_t RateLimiter::take(const std::string& key, std::int64_t now) {
  const double capacity = perMinute_;
  const double perSecond = perMinute_ / 60.0;
  std::lock_guard<std::mutex> lock(mu_);
  if (buckets_.size() >= kMaxKeys) {
    // Forget the keys whose buckets have filled up again: they are as good as new.
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = (now - it->second.last) * perSecond >= capacity ? buckets_.erase(it) : std::next(it);
    if (buckets_.size() >= kMaxKeys) buckets_.clear();
  }
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{capacity, now});
  Bucket& b = it->second;
  if (!fresh && now > b.last) {
    b.tokens = std::min(capacity, b.tokens + static_cast<double>(now - b.last) * perSecond);
    b.last = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return 0;
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((1 - b.tokens) / perSecond)));
}

std::string canonicalAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, out, sizeof out) ? out : "";
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    char out[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, out, sizeof out) ? out : "";
  }
  char out[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &v6, out, sizeof out) ? out : "";
}

std::string clientAddress(const HttpRequest& req, const std::vector<std::string>& trusted) {
  std::string peer = canonicalAddress(req.peer);
  if (peer.empty()) peer = req.peer;
  auto isTrusted = [&](const std::string& a) {
    return std::any_of(trusted.begin(), trusted.end(),
                       [&](const std::string& t) { return canonicalAddress(t) == a; });
  };
  if (!isTrusted(peer)) return peer;
  // Every X-Forwarded-For field, in order, as one list.
  std::vector<std::string> hops;
  for (const auto& [name, value] : req.headers) {
    if (name != "x-forwarded-for") continue;
    std::string item;
    for (char c : value + ",") {
      if (c != ',') {
        item += c;
        continue;
      }
      hops.push_back(canonicalAddress(trim(item)));
      item.clear();
    }
  }
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // A hop that is not an address cannot be believed, nor anything left of it.
    if (it->empty()) return peer;
    if (!isTrusted(*it)) return *it;
  }
  return hops.empty() ? peer : hops.front();
}

}  // namespace tavu::svc
