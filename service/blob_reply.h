// Replies for content-addressed files: the address names the content, so a reply may be cached
// forever, validated by its hash and served in parts.
#pragma once

#include <cstdint>
#include <string>

#include "http_types.h"

namespace tavu::svc {

// What a Range header asks of a file of a given size. Only a single range of bytes is served
// ("bytes=a-b", "bytes=a-", "bytes=-n"); anything else (several ranges, another unit, a
// malformed header) is ignored and the whole file is sent, as HTTP allows.
struct RangeAsk {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
RangeAsk parseRange(const std::string& header, std::uint64_t size);

// True when an If-None-Match value ("*" or a list of entity tags, weak or strong) matches `etag`.
bool etagMatches(const std::string& ifNoneMatch, const std::string& etag);

// The reply to GET or HEAD of the blob `sha256` stored at `path` with `size` bytes: ETag and
// Cache-Control always; 304 when If-None-Match matches; for GET a single range as 206 (or 416
// when it lies past the end), unless If-Range names another version.
HttpResponse blobFileReply(const HttpRequest& req, const std::string& path,
                           const std::string& sha256, std::uint64_t size);

// The 302 to a copy of the blob under `base` (see Config::blobBase): `<base>/<ab>/<sha256>`,
// the blob folder's own layout, so a cache or static server can be pointed at that folder.
HttpResponse blobRedirect(const std::string& base, const std::string& sha256);

}  // namespace tavu::svc
