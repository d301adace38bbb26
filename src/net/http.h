// The request and reply values that local handlers work on. Handlers are pure functions from a Request to
// a Response, so tests can call them without sockets; the server (server.h) does the I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::net {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as HTTP header names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // exactly as sent: "GET", "POST", "post" stays lower case
  std::string target;  // the raw request target, path and query as sent
  std::string path;    // the target's path, percent-decoded
  std::string rawQuery;
  std::vector<Header> headers;
  std::string body;           // the body's first bytes, up to the route's limit
  bool bodyTooLarge = false;  // the client sent more than the route's limit

  // First value of the named header, or "" when the request has none.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the reply body is this view instead of `body`. It must point at memory that outlives the
  // reply (the embedded page tree).
  std::string_view staticBody;
  bool hasStaticBody = false;

  void set(std::string_view name, std::string value);  // replaces every earlier value
  void add(std::string_view name, std::string value);
  void remove(std::string_view name);
  std::string get(std::string_view name) const;
  std::string_view content() const { return hasStaticBody ? staticBody : std::string_view(body); }
};

// The plain-text error reply: the status, Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", and the message followed by one line feed.
Response textError(int status, std::string_view message);
void setTextError(Response& r, int status, std::string_view message);

// 204 with no body.
Response noContent();

// Decodes %XX escapes of a URL path. Gives false when an escape is malformed.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace tavu::net
