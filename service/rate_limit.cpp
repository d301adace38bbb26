#include "rate_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text.h"

namespace tavu::svc {

double RateLimiter::fullAt(const Bucket& b) const {
  return static_cast<double>(b.last) + (perMinute_ - b.tokens) * 60.0 / perMinute_;
}

std::int64_t RateLimiter::take(const std::string& key, std::int64_t now) {
  const double capacity = perMinute_;
  const double perSecond = perMinute_ / 60.0;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= std::max<std::size_t>(1, maxKeys_)) {
      auto first = byFullAt_.begin();
      buckets_.erase(first->second);
      byFullAt_.erase(first);
    }
    it = buckets_.emplace(key, Bucket{capacity, now}).first;
  } else {
    byFullAt_.erase({fullAt(it->second), key});
  }
  Bucket& b = it->second;
  if (now > b.last) {
    b.tokens = std::min(capacity, b.tokens + static_cast<double>(now - b.last) * perSecond);
    b.last = now;
  }
  std::int64_t wait = 0;
  if (b.tokens >= 1)
    b.tokens -= 1;
  else
    wait = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((1 - b.tokens) / perSecond)));
  byFullAt_.emplace(fullAt(b), key);
  return wait;
}

std::size_t RateLimiter::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return buckets_.size();
}

bool SharedBudget::take(std::int64_t now) {
  if (perSecond_ <= 0) return true;
  std::lock_guard<std::mutex> lock(mu_);
  if (now > last_) {
    tokens_ = std::min<double>(perSecond_, tokens_ + static_cast<double>(now - last_) * perSecond_);
    last_ = now;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::string limitKey(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    return address;
  std::memset(&v6.s6_addr[8], 0, 8);
  char out[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::string(out) + "/64" : address;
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
