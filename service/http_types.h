// Plain request and response records shared by the HTTP server and the request handlers.
// Nothing here depends on Beast, so handlers and tests compile without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavu::svc {

// A request body that the server streamed into a temporary file, hashed on the way.
struct Upload {
  std::string path;    // the temporary file; removed by the server after the handler unless moved
  std::uint64_t size = 0;
  std::string sha256;  // lowercase hexadecimal
};

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", "PUT", "OPTIONS", ...
  std::string target;  // as received
  std::string path;    // target up to "?"
  std::string query;   // after "?", still URL-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lowercase
  std::string body;                                          // when read into memory
  std::optional<Upload> upload;                              // when streamed into a file
  std::string peer;                                          // the direct peer's address

  // The value of the first header named `name` (lowercase), or the empty text.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
  bool hasHeader(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
};

struct HttpResponse;
// Delivers a reply that was not ready when its handler returned. Call it once, from any thread.
using Deliver = std::function<void(HttpResponse)>;

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, the content of this file is the body (streamed from disk; `body` is ignored).
  std::string file;
  // The part of `file` to send: from `fileOffset`, `fileLength` bytes (the rest when unset).
  std::uint64_t fileOffset = 0;
  std::optional<std::uint64_t> fileLength;
  // Close the connection after this reply.
  bool close = false;
  // When set, the reply is not ready: the server calls this once (on the worker) and sends what
  // it is later given. The work must go elsewhere: this call must return at once.
  std::function<void(Deliver)> deferred;

  void set(std::string name, std::string value) {
    for (auto& h : headers)
      if (h.first == name) {
        h.second = std::move(value);
        return;
      }
    headers.emplace_back(std::move(name), std::move(value));
  }
  std::string get(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
};

// How the server reads a request's body, decided from the request's head alone (before any body
// byte is read), so that large uploads are refused before they are received.
struct BodyPlan {
  enum class Kind { Memory, File, Refuse };
  Kind kind = Kind::Memory;
  std::uint64_t limit = 16 * 1024;  // bytes; a longer body gets 413
  std::string tempDir;              // Kind::File: where the temporary file is made
  HttpResponse refusal;             // Kind::Refuse: sent instead, and the connection closed
  // When set, the reply for this request's body failures (413, malformed) instead of the server's own.
  std::function<HttpResponse(int status)> failure;
};

}  // namespace tavu::svc
