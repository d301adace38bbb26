/*
 * Turns the conditional and range headers of a blob request into a response that names the file
 * and the bytes to send, or that carries no file. blobFileReply looks at If-None-Match first, so a
 * client with a current copy gets a 304 even if it also sent a range; If-Range then decides
 * whether Range counts at all. Tags are the hash in double quotes and are compared with the
 * quotes. blobRedirect stands apart and builds its address from the base and hash alone.
 */
#include "blob_reply.h"

#include <charconv>
#include <string_view>

#include "messages.h"
#include "service_types.h"

namespace tavu::svc {

namespace {

constexpr const char* kForever = "public, max-age=31536000, immutable";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole decimal number of digits only (no sign, no space).
bool readNumber(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Digits alone can still overflow: 99999999999999999999 exceeds 64 bits, from_chars reports it,
  // and parseRange then ignores the header.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

RangeAsk parseRange(const std::string& header, std::uint64_t size) {
  std::string_view h = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  // Also keeps h[i] in the loop below within bounds. An empty RangeAsk means Whole.
  if (h.size() <= kUnit.size()) return {};
  // The unit's name in any letter case.
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = h[i] >= 'A' && h[i] <= 'Z' ? static_cast<char>(h[i] - 'A' + 'a') : h[i];
    if (c != kUnit[i]) return {};
  }
  std::string_view spec = trimmed(h.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = trimmed(spec.substr(0, dash));
  std::string_view b = trimmed(spec.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (a.empty()) {
    // The last n bytes.
    std::uint64_t n = 0;
    if (!readNumber(b, &n)) return {};
    if (n == 0 || size == 0) return {RangeAsk::Kind::Unsatisfiable};
    // "bytes=-500" of 100 bytes becomes the last 100; without the cut, size - n would wrap around.
    if (n > size) n = size;
    return {RangeAsk::Kind::Part, size - n, n};
  }
  if (!readNumber(a, &first)) return {};
  if (b.empty()) {
    // For an empty file size - 1 would wrap; the check of first against size then refuses the
    // range.
    last = size == 0 ? 0 : size - 1;
  } else {
    // Order is checked before the end is cut. "bytes=100-200" of 100 bytes is well formed, so it
    // must reach the check below and be refused, not ignored.
    if (!readNumber(b, &last) || last < first) return {};
    if (size > 0 && last >= size) last = size - 1;
  }
  if (first >= size) return {RangeAsk::Kind::Unsatisfiable};
  return {RangeAsk::Kind::Part, first, last - first + 1};
}

bool etagMatches(const std::string& ifNoneMatch, const std::string& etag) {
  std::string_view rest = trimmed(ifNoneMatch);
  if (rest == "*") return true;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view tag = trimmed(rest.substr(0, comma));
    // Dropping the prefix makes the comparison weak: W/"x" matches "x".
    if (tag.size() > 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return false;
}

HttpResponse blobFileReply(const HttpRequest& req, const std::string& path,
                           const std::string& sha256, std::uint64_t size) {
  const std::string etag = "\"" + sha256 + "\"";
  HttpResponse r;
  r.set("Content-Type", "application/octet-stream");
  r.set("Cache-Control", kForever);
  r.set("ETag", etag);
  r.set("Accept-Ranges", "bytes");
  if (req.hasHeader("if-none-match") && etagMatches(req.header("if-none-match"), etag)) {
    r.status = 304;
    return r;
  }
  r.file = path;
  if (req.method != "GET" || !req.hasHeader("range")) return r;
  // If-Range with anything but this blob's tag (an older copy, a date) asks for the whole file.
  if (req.hasHeader("if-range") && trimmed(req.header("if-range")) != etag) return r;
  RangeAsk ask = parseRange(req.header("range"), size);
  switch (ask.kind) {
    case RangeAsk::Kind::Whole:
      return r;
    case RangeAsk::Kind::Unsatisfiable: {
      // A new response, so the tag and the year-long caching set on r do not go out with the
      // error.
      HttpResponse refused = errorReply(416, msg::kBadRange);
      refused.set("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
    case RangeAsk::Kind::Part:
      r.status = 206;
      r.fileOffset = ask.first;
      r.fileLength = ask.length;
      // The last offset is inclusive: first 990 and length 10 give "bytes 990-999/1000".
      r.set("Content-Range", "bytes " + std::to_string(ask.first) + "-" +
                                 std::to_string(ask.first + ask.length - 1) + "/" +
                                 std::to_string(size));
      return r;
  }
  return r;
}

HttpResponse blobRedirect(const std::string& base, const std::string& sha256) {
  HttpResponse r;
  r.status = 302;
  r.set("Location", base + "/" + sha256.substr(0, 2) + "/" + sha256);
  // The place of a blob may move when the operator changes caches; the blob itself never does.
  r.set("Cache-Control", "public, max-age=3600");
  return r;
}

}  // namespace tavu::svc
