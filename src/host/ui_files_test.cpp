// The UI file handler: the finishing page, then the embedded tree served as a static file server does.
#include "host/ui_files.h"

#include <gtest/gtest.h>

#include "signin/signin.h"
#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// Passed to serveUI as a view and used as the static body, so it lives at namespace scope and
// outlasts the responses under test.
const std::string kFinishing = "<!doctype html>finishing page";

// Calls the handler directly, without a socket, so these tests see the reply before the server has
// worked on it.
net::Response serve(const EmbeddedTree& tree, const std::string& method, const std::string& target,
                    std::vector<net::Header> headers = {}) {
  return serveUI(tree, kFinishing, makeRequest(method, target, std::move(headers)));
}

// The caller's label is added to each failure message, since the helper runs inside loops where
// the line alone would not tell the case.
void expectFrameHeaders(const net::Response& r, const std::string& what) {
  EXPECT_EQ(r.get("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(r.get("Content-Security-Policy"), "frame-ancestors 'none'") << what;
}

// One request to the tree and the reply expected for it.
struct FileCase {
  std::string target;
  int status;
  // Compared in every case, so an empty value also checks that no redirect target is set.
  std::string location;     // for redirects
  std::string contentType;  // "" not looked at
  std::string body;         // "" not looked at
};

// Walks each way through the tree branch of serveUI: index page, redirect, plain file, sniffed
// type and 404.
TEST(UIFiles, PathsRedirectsAndTypes) {
  const EmbeddedTree tree = smallTree();
  // Redirect targets are relative to the requested path: "/models/parts" gives "parts/", which a
  // browser resolves to "/models/parts/", and a file asked for with a slash needs "../" to get
  // back out. Queries must survive both kinds. The "/auth/done/" and "/auth/done.html" rows pin
  // the exact match of the finishing page, as near misses end in the tree's 404.
  const FileCase cases[] = {
      {"/", 200, "", "text/html; charset=utf-8", "<!doctype html><title>TAVU</title>root page\n"},
      {"/index.html", 301, "./", "", ""},
      {"/index.html?v=2", 301, "./?v=2", "", ""},
      {"/docs", 301, "docs/", "", ""},
      {"/docs?a=1&b=2", 301, "docs/?a=1&b=2", "", ""},
      {"/docs/", 200, "", "text/html; charset=utf-8", "<!doctype html>docs page\n"},
      {"/docs/index.html", 301, "./", "", ""},
      {"/docs/guide.txt/", 301, "../guide.txt", "", ""},
      {"/app.js/?x=1", 301, "../app.js?x=1", "", ""},
      {"/models", 301, "models/", "", ""},
      {"/models/parts", 301, "parts/", "", ""},
      {"/app.js", 200, "", "text/javascript; charset=utf-8", "console.log('tavu');\n"},
      {"/manifest.webmanifest", 200, "", "application/manifest+json", "{\"name\":\"TAVU\"}"},
      {"/icon.png", 200, "", "image/png", ""},
      {"/models/kid.txt", 200, "", "text/plain; charset=utf-8", "a2lk\n"},
      {"/docs//guide.txt", 200, "", "text/plain; charset=utf-8", "guide\n"},
      {"/docs/./guide.txt", 200, "", "text/plain; charset=utf-8", "guide\n"},
      // No extension: the type comes from the first bytes.
      {"/LICENSE", 200, "", "text/plain; charset=utf-8", "Plain words, no extension.\n"},
      {"/blob", 200, "", "application/octet-stream", ""},
      {"/page", 200, "", "text/html; charset=utf-8", ""},
      // Names that are nothing.
      {"/missing.js", 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {"/api/nope", 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {"/models/kid.txt.bak", 404, "", "", "404 page not found\n"},
      {"/auth/done/", 404, "", "", "404 page not found\n"},
      {"/auth/done.html", 404, "", "", "404 page not found\n"},
      {"/auth", 404, "", "", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    net::Response r = serve(tree, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.get("Location"), c.location) << c.target;
    if (!c.contentType.empty()) { EXPECT_EQ(r.get("Content-Type"), c.contentType) << c.target; }
    if (!c.body.empty()) { EXPECT_EQ(r.content(), c.body) << c.target; }
    if (c.status == 301) { EXPECT_EQ(r.content(), "") << c.target; }
    // Every reply of the tree: no-cache, no framing, no modification time.
    EXPECT_EQ(r.get("Cache-Control"), "no-cache") << c.target;
    expectFrameHeaders(r, c.target);
    EXPECT_FALSE(r.get("Last-Modified").size()) << c.target;
    // serveUI sets no such header itself; it has to come with the reply of net::textError.
    if (c.status == 404) { EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff") << c.target; }
  }
}

// "/models/" has no index page, so the listing is built. The odd name shows the two escapes apart:
// in the href, space and angle brackets are percent-encoded and "&" stays, while the visible text
// uses HTML entities. A folder is marked by its trailing slash in both places.
TEST(UIFiles, FolderListing) {
  const EmbeddedTree tree = smallTree();
  net::Response r = serve(tree, "GET", "/models/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.get("Cache-Control"), "no-cache");
  expectFrameHeaders(r, "listing");
  EXPECT_EQ(r.content(),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"kid.txt\">kid.txt</a>\n"
            "<a href=\"odd%20%3Cname%3E&.txt\">odd &lt;name&gt;&amp;.txt</a>\n"
            "<a href=\"parts/\">parts/</a>\n"
            "</pre>\n");
}

// The finishing page returns before the tree's headers are set, hence no-store here and not
// no-cache. HEAD still has the full content at this level, because the handler does not look at
// the method; a query does not matter either, as only the path is compared.
TEST(UIFiles, FinishingPage) {
  const EmbeddedTree tree = smallTree();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/auth/done"}, {"POST", "/auth/done"}, {"GET", "/auth/done?token=x"}, {"HEAD", "/auth/done"}}) {
    net::Response r = serve(tree, method, target);
    std::string what = method + " " + target;
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_EQ(r.content(), kFinishing) << what;
    EXPECT_EQ(r.get("Content-Type"), "text/html; charset=utf-8") << what;
    EXPECT_EQ(r.get("Cache-Control"), "no-store") << what;
    EXPECT_EQ(r.get("Referrer-Policy"), "no-referrer") << what;
    expectFrameHeaders(r, what);
  }
}

// Goes through a running host, which shows that the page handed to serveUI there is the one from
// signin, not just that some page is served.
TEST(UIFiles, TheLaunchersFinishingPageIsServed) {
  Host h;
  Reply r = get(h.port(), "/auth/done");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, signin::finishingPage());
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

// One pair of request headers for the ten-byte file and the reply expected for it.
struct RangeCase {
  std::string range;
  std::string ifRange;
  int status;
  std::string contentRange;
  std::string body;
};

TEST(UIFiles, ByteRanges) {
  const EmbeddedTree tree = smallTree();  // digits.txt holds "0123456789"
  const RangeCase cases[] = {
      {"", "", 200, "", "0123456789"},
      {"bytes=0-4", "", 206, "bytes 0-4/10", "01234"},
      {"bytes=7-", "", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", "", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", "", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=8-100", "", 206, "bytes 8-9/10", "89"},
      {"bytes=10-,2-3", "", 206, "bytes 2-3/10", "23"},
      {"bytes= 2 - 3 ", "", 206, "bytes 2-3/10", "23"},
      {"bytes=0-,0-", "", 200, "", "0123456789"},  // more than the file: ignored
      {"bytes=10-", "", 416, "bytes */10", "invalid range: failed to overlap\n"},
      // A suffix of no bytes selects nothing (found by fuzzing: it gave 206 "bytes 10-9/10").
      {"bytes=-0", "", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0,2-3", "", 206, "bytes 2-3/10", "23"},
      {"bytes=5-2", "", 416, "", "invalid range\n"},
      {"bytes=x-1", "", 416, "", "invalid range\n"},
      {"bytes=3", "", 416, "", "invalid range\n"},
      {"items=0-1", "", 416, "", "invalid range\n"},
      // The files carry no validator, so an If-Range never matches: the whole file.
      {"bytes=0-1", "\"tag\"", 200, "", "0123456789"},
      {"bytes=0-1", "Mon, 01 Jan 2024 00:00:00 GMT", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    std::vector<net::Header> headers;
    // An empty field means that the header is not sent at all, which differs from sending it with
    // an empty value.
    if (!c.range.empty()) headers.push_back({"Range", c.range});
    if (!c.ifRange.empty()) headers.push_back({"If-Range", c.ifRange});
    net::Response r = serve(tree, "GET", "/digits.txt", headers);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.get("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.content(), c.body) << c.range;
    EXPECT_EQ(r.get("Cache-Control"), "no-cache") << c.range;
    // The error reply returns before Accept-Ranges is set and has a text of its own, so these two
    // checks cover just the replies with file content.
    if (c.status != 416) {
      EXPECT_EQ(r.get("Accept-Ranges"), "bytes") << c.range;
      EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    }
  }
}

// An empty file has no byte to select: every range fails to overlap, a suffix range included.
TEST(UIFiles, RangesOfAnEmptyFile) {
  EmbeddedTree tree;
  tree.add("empty.txt", "");
  // "-5" and "-0" end in the suffix branch of parseRanges; "0-" ends in the other, where start 0
  // is already not below size 0.
  for (const char* range : {"bytes=-5", "bytes=0-", "bytes=-0"}) {
    net::Response r = serve(tree, "GET", "/empty.txt", {{"Range", range}});
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_EQ(r.get("Content-Range"), "bytes */0") << range;
  }
}

// Two ranges of two bytes add up to 4, within the 10 of the file, so both are kept and sent as
// multipart in the order asked for.
TEST(UIFiles, MultipleRanges) {
  const EmbeddedTree tree = smallTree();
  net::Response r = serve(tree, "GET", "/digits.txt", {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(r.status, 206);
  const std::string prefix = "multipart/byteranges; boundary=";
  std::string type = r.get("Content-Type");
  // An assertion that stops the test, because substr below throws when the type is shorter than
  // the prefix.
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  // The boundary is random for each reply, so it is read from the header and then used to build
  // the expected body.
  std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 30u);
  EXPECT_EQ(r.content(), "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                         "\r\n--" + b + "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n45"
                         "\r\n--" + b + "--\r\n");
}

// Upper case shows that the extension is lowered before the lookup, and "a.d/LICENSE" that a dot
// in a folder name does not count.
TEST(UIFiles, ContentTypeTable) {
  EXPECT_EQ(contentTypeByExtension("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension("APP.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension("models/kid.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension("fonts/rubik.woff2"), "font/woff2");
  EXPECT_EQ(contentTypeByExtension("a.d/LICENSE"), "");
  EXPECT_EQ(contentTypeByExtension("noext"), "");
}

// Covers the empty path, a missing first slash and ".." beyond the root. In the last row the
// backslash is an ordinary character, so "..\x" is one element and not a step up.
TEST(UIFiles, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},         {"/", "/"},         {"/a/b/", "/a/b"},  {"//a///b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../..", "/"},    {"/../../x", "/x"}, {"a/b", "/a/b"},     {"/a/b/..", "/a"},
      {"/..\\x", "/..\\x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

// Over real sockets, so the server's own decoding of the path is part of it: nothing outside the tree
// is ever reached, whatever the spelling of "..".
TEST(UIFiles, TraversalStaysInTheTree) {
  Host h;
  // A file beside the data folder: one step above the tree would be the wrong place to look anyway, but
  // it shows that the disk is never read.
  writeText(h.dir().path() / "secret.txt", "secret");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // "%2e" is a dot and "%2f" a slash, so once decoded these act like the plain spelling and are
  // resolved inside the tree: "/models/..%2f..%2fdigits.txt" ends at "/digits.txt". "%5c" is a
  // backslash, which leaves a single odd name that the tree lacks. The "%00" row makes sure that a
  // zero byte does not cut the name down to "app.js".
  const Case cases[] = {
      {"/../../../app.js", 200, "console.log('tavu');\n"},
      {"/%2e%2e/%2e%2e/app.js", 200, "console.log('tavu');\n"},
      {"/models/%2E%2E/%2e%2e/digits.txt", 200, "0123456789"},
      {"/models/..%2f..%2fdigits.txt", 200, "0123456789"},
      {"/../secret.txt", 404, "404 page not found\n"},
      {"/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404, "404 page not found\n"},
      {"/..%5c..%5capp.js", 404, "404 page not found\n"},
      {"/models%5c..%5capp.js", 404, "404 page not found\n"},
      {"/%5c%5csecret.txt", 404, "404 page not found\n"},
      {"/app.js%00.png", 404, "404 page not found\n"},
      {"/%zz", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Reply r = get(h.port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // Raw backslashes in the request line do not separate path elements either.
  Reply raw = get(h.port(), "/..\\..\\app.js");
  // Leaves open which error the server picks; what counts is that app.js, whose text holds "tavu",
  // is not sent.
  EXPECT_NE(raw.status, 200);
  EXPECT_EQ(raw.body.find("tavu"), std::string::npos);
}

// Needs the real server, since serveUI gives the same reply for HEAD as for GET. The length must
// still be that of the ten bytes a GET would send.
TEST(UIFiles, HeadGivesTheLengthWithoutTheBody) {
  Host h;
  Reply r = request(h.port(), {"HEAD", "/digits.txt"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "10");
  EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace tavu
