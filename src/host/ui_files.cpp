/*
 * Turns a request path into a reply from the embedded tree. serveUI answers the finishing page
 * first; another path is normalised by cleanPath, looked up as a folder or file, and answered with
 * a redirect, an index page, a listing or a 404. File bytes go through serveContent, which tries
 * the extension before the content for the type and lets parseRanges decide between the whole
 * file, one slice and a multipart body. No state is kept between requests. The cache and framing
 * headers are added at the end of serveUI, so the helpers for the tree leave them out.
 */
#include "host/ui_files.h"

#include "common/html.h"
#include "host/byte_ranges.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tavu {

using net::Request;
using net::Response;

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Runs once more when i equals the size, which gives an empty last part that is dropped; an
  // empty path takes the same way and ends as "/".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../../x" becomes "/x" instead of climbing
      // higher.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out.push_back('/');
    out.append(p);
  }
  return out.empty() ? "/" : out;
}

std::string contentTypeByExtension(std::string_view name) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder name: "a.d/LICENSE" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(name.substr(dot));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The count must equal the number of rows: too small does not compile, too large leaves null
  // keys for the comparison below to read.
  static const std::array<std::pair<const char*, const char*>, 18> table{{
      // ".js" is registered at start-up so this type holds whatever the system's own table says.
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".glb", "model/gltf-binary"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [e, type] : table)
    if (ext == e) return type;
  return "";
}

namespace {

// The type of content whose extension the table lacks, from its first bytes.
std::string sniff(std::string_view data) {
  // The HTML test skips leading white space, while the signatures below must stand at the very
  // first byte.
  std::string_view head = data.substr(0, 512);
  size_t ws = head.find_first_not_of(" \t\r\n\f");
  std::string_view t = ws == std::string_view::npos ? std::string_view() : head.substr(ws);
  auto startsNoCase = [&](std::string_view p) {
    return t.size() >= p.size() && net::equalsIgnoreCase(t.substr(0, p.size()), p);
  };
  if (startsNoCase("<!doctype html") || startsNoCase("<html") || startsNoCase("<head") || startsNoCase("<body"))
    return "text/html; charset=utf-8";
  if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  // The length is given because the signature starts with a zero byte, which would end a plain C
  // string at once.
  if (head.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "image/x-icon";
  if (head.substr(0, 4) == "wOF2") return "font/woff2";
  // One control byte outside white space and escape makes the content binary. Bytes from 0x80 up
  // pass, so UTF-8 stays text, as does an empty file.
  for (unsigned char c : head)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) || c == 0x7f)
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

void frameHeaders(Response& r) {
  r.set("X-Frame-Options", "DENY");
  r.set("Content-Security-Policy", "frame-ancestors 'none'");
}

Response redirect(const Request& req, std::string location) {
  Response r;
  r.status = 301;
  // The query is carried over, so "/docs?a=1" leads to "docs/?a=1". It has to be appended before
  // location is moved from.
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  r.set("Location", std::move(location));
  return r;
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string urlEscapePath(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up. A space, 0x20,
  // gives "%20"; a double quote is escaped too and so cannot end the href in folderListing.
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.~/!$&'()*+,;=@").find(char(c)) != std::string_view::npos;
    // A first element holding ":" would read as a scheme.
    if (plain && c != ':') out.push_back(char(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

Response folderListing(const EmbeddedTree& tree, std::string_view folder) {
  Response r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : tree.list(folder)) {
    std::string name = e.name + (e.folder ? "/" : "");
    std::string href = urlEscapePath(name);
    // urlEscapePath has already turned ":" into "%3A"; the "./" in front also makes the link
    // plainly relative.
    if (href.find(':') == std::string::npos && name.find(':') != std::string::npos) href = "./" + href;
    r.body += "<a href=\"" + href + "\">" + htmlEscape(name) + "</a>\n";
  }
  r.body += "</pre>\n";
  return r;
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

bool parseInt(const std::string& s, int64_t& v) {
  // Eighteen digits always fit in int64_t, so the sum below cannot overflow; a longer number is
  // refused, even one padded with zeros.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Fills out in the order of the header and returns true with out empty when no range is asked for.
// After a non-empty header, error holds text even on success, so go by the return value. One
// malformed element refuses the whole header, whereas one that lies past the end is skipped as
// long as another element selects something.
bool parseRanges(const std::string& header, int64_t size, std::vector<Range>& out, std::string& error) {
  out.clear();
  if (header.empty()) return true;
  error = "invalid range";
  if (header.rfind("bytes=", 0) != 0) return false;
  bool noOverlap = false;
  std::string_view rest = std::string_view(header).substr(6);
  while (true) {
    size_t comma = rest.find(',');
    std::string ra = trim(rest.substr(0, comma));
    // Empty elements between commas are passed over without an error.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string::npos) return false;
      std::string start = trim(std::string_view(ra).substr(0, dash)), end = trim(std::string_view(ra).substr(dash + 1));
      Range r{};
      int64_t i;
      if (start.empty()) {
        if (end.empty() || !parseInt(end, i)) return false;
        // A suffix of no bytes, or any suffix of an empty file, selects nothing.
        if (i == 0 || size == 0) {
          noOverlap = true;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
          continue;
        }
        // A suffix longer than the file means all of it: "-30" of 10 bytes gives start 0 and
        // length 10.
        if (i > size) i = size;
        r.start = size - i;
        r.length = size - r.start;
      } else {
        if (!parseInt(start, i)) return false;
        if (i >= size) {
          noOverlap = true;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
          continue;
        }
        r.start = i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          // The order is tested before the end is clamped, so "5-2" is malformed rather than
          // empty.
          if (!parseInt(end, i) || r.start > i) return false;
          // The end is inclusive: "8-100" of 10 bytes is clamped to 9 and has length 9 - 8 + 1 =
          // 2.
          if (i >= size) i = size - 1;
          r.length = i - r.start + 1;
        }
      }
      out.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) {
    error = "invalid range: failed to overlap";
    return false;
  }
  return true;
}

namespace {

std::string contentRange(const Range& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

Response serveContent(const Request& req, std::string_view name, std::string_view data) {
  Response r;
  std::string type = contentTypeByExtension(name);
  if (type.empty()) type = sniff(data);
  r.set("Content-Type", type);
  int64_t size = int64_t(data.size());
  std::vector<Range> ranges;
  std::string error;
  // Without a validator (the embedded files have no modification time and no tag) an If-Range
  // never matches, so the whole file is sent.
  std::string rangeHeader = req.hasHeader("If-Range") ? std::string() : req.header("Range");
  if (!parseRanges(rangeHeader, size, ranges, error)) {
    // Compares the exact text set in parseRanges, so the two strings must change together. Only
    // this failure reports the size; a malformed header gets a 416 without Content-Range.
    if (error == "invalid range: failed to overlap") r.set("Content-Range", "bytes */" + std::to_string(size));
    net::setTextError(r, 416, error);
    return r;
  }
  int64_t sum = 0;
  for (const auto& ra : ranges) sum += ra.length;
  // Ranges that add up to more than the file are dropped and the whole file is sent with 200. For
  // 10 bytes, "0-,0-" asks for 20.
  if (sum > size) ranges.clear();
  r.set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    r.status = 206;
    r.set("Content-Range", contentRange(ranges[0], size));
    r.staticBody = data.substr(size_t(ranges[0].start), size_t(ranges[0].length));
    r.hasStaticBody = true;
  } else if (ranges.size() > 1) {
    std::mt19937_64 rng(std::random_device{}());
    // Sixteen hex digits, then fourteen from a value masked to 56 bits, and the closing zero: 31
    // chars.
    char boundary[31];
    std::snprintf(boundary, sizeof boundary, "%016llx%014llx", (unsigned long long)rng(),
                  (unsigned long long)(rng() & 0xffffffffffffffULL));
    r.status = 206;
    r.set("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
    for (size_t i = 0; i < ranges.size(); i++) {
      // The line break before a delimiter belongs to the delimiter, not to the part before it, so
      // the first one goes without.
      r.body += (i ? "\r\n--" : "--") + std::string(boundary) + "\r\n";
      r.body += "Content-Range: " + contentRange(ranges[i], size) + "\r\nContent-Type: " + type + "\r\n\r\n";
      r.body.append(data.substr(size_t(ranges[i].start), size_t(ranges[i].length)));
    }
    r.body += "\r\n--" + std::string(boundary) + "--\r\n";
  } else {
    r.staticBody = data;
    r.hasStaticBody = true;
  }
  return r;
}

}  // namespace

Response serveUI(const EmbeddedTree& tree, std::string_view finishingPage, const Request& req) {
  // Compared before any clean-up, so "/auth/done/" falls through to the tree. The method is not
  // looked at.
  if (req.path == "/auth/done") {
    Response r;
    r.set("Content-Type", "text/html; charset=utf-8");
    r.set("Cache-Control", "no-store");
    r.set("Referrer-Policy", "no-referrer");
    frameHeaders(r);
    r.staticBody = finishingPage;
    r.hasStaticBody = true;
    return r;
  }

  // The lambda gathers the early returns, so redirects, 404s and range errors all get the headers
  // set after it.
  Response r = [&]() -> Response {
    std::string url = req.path.empty() || req.path[0] != '/' ? "/" + req.path : req.path;
    // Tested on the path alone, before any lookup, so the redirect is sent whether or not the
    // folder exists.
    if (url.size() >= 11 && url.compare(url.size() - 11, 11, "/index.html") == 0) return redirect(req, "./");
    std::string name = cleanPath(url);
    std::string rel = name.substr(1);  // path inside the tree; "" for the root
    bool folder = tree.isFolder(rel);
    auto file = folder ? std::nullopt : tree.file(rel);
    if (!folder && !file) return net::textError(404, "404 page not found");
    if (folder) {
      // cleanPath has dropped the trailing slash, so the test needs url. Without the redirect,
      // relative links in the index page would resolve against the parent folder.
      if (url.back() != '/') return redirect(req, baseName(url) + "/");
    } else if (url.back() == '/') {
      // Seen from "/docs/guide.txt/", "../guide.txt" leads to "/docs/guide.txt".
      return redirect(req, "../" + baseName(url));
    }
    if (folder) {
      std::string index = rel.empty() ? "index.html" : rel + "/index.html";
      if (auto page = tree.file(index)) return serveContent(req, index, *page);
      return folderListing(tree, rel);
    }
    return serveContent(req, rel, *file);
  }();
  r.set("Cache-Control", "no-cache");
  frameHeaders(r);
  return r;
}

}  // namespace tavu
