/*
 * Provides the header lookup, reply building and percent-decoding that handlers work with. Headers
 * stay in a plain list where a name may occur more than once, and each lookup or removal compares
 * names through equalsIgnoreCase(). The error reply is built by setTextError(), which textError()
 * applies to a fresh Response.
 */
#include "net/http.h"

#include <algorithm>

namespace tavu::net {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A header sent with an empty value also gives "", so only hasHeader() tells it from a missing
// one.
std::string Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.name, name)) return h.value;
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

void Response::set(std::string_view name, std::string value) {
  // Removing first leaves one entry, whatever the case of the earlier names; the new one goes to
  // the end of the list.
  remove(name);
  headers.push_back({std::string(name), std::move(value)});
}

void Response::add(std::string_view name, std::string value) {
  headers.push_back({std::string(name), std::move(value)});
}

void Response::remove(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

std::string Response::get(std::string_view name) const {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.name, name)) return h.value;
  return {};
}

void setTextError(Response& r, int status, std::string_view message) {
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body.assign(message);
  r.body.push_back('\n');
  // content() prefers the static body, so one set earlier would hide the message. Headers already
  // on the reply stay, apart from the two replaced here.
  r.staticBody = {};
  r.hasStaticBody = false;
}

Response textError(int status, std::string_view message) {
  Response r;
  setTextError(r, status, message);
  return r;
}

Response noContent() {
  Response r;
  r.status = 204;
  return r;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" fails.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. A decoded '%' is not looked at again, so "%2541"
    // becomes "%41".
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace tavu::net
