// Blob replies that caches and resuming downloads can rely on: validators, conditional GETs,
// single ranges streamed from disk, and the redirect to a cache in front of the blob folder.
#include <gtest/gtest.h>

#include "blob_reply.h"
#include "crypto.h"
#include "messages.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

// Checks the three outcomes of parseRange directly, without a service. A header that cannot be
// understood must give Whole, while a well-formed one that selects no byte must give
// Unsatisfiable.
TEST(BlobRange, ParsesSingleRangesAndIgnoresTheRest) {
  using K = RangeAsk::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  // Offsets are inclusive, so with 100 bytes "bytes=40-" runs from 40 to 99 and has length 60, and
  // "bytes=-30" starts at 100 - 30 = 70. The last two rows sit on either side of the 64-bit limit:
  // 18446744073709551615 still parses and lies past the end, while the longer number does not
  // parse at all.
  const Case cases[] = {
      {"bytes=0-", 100, K::Part, 0, 100},
      {"bytes=40-", 100, K::Part, 40, 60},
      {"bytes=99-", 100, K::Part, 99, 1},
      {"bytes=10-19", 100, K::Part, 10, 10},
      {"bytes=10-10", 100, K::Part, 10, 1},
      {"bytes=90-500", 100, K::Part, 90, 10},  // the end is cut at the file's end
      {"bytes=-30", 100, K::Part, 70, 30},
      {"bytes=-500", 100, K::Part, 0, 100},
      {" bytes=5-6 ", 100, K::Part, 5, 2},
      {"Bytes=5-6", 100, K::Part, 5, 2},  // the unit in any letter case
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=100-200", 100, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=20-10", 100, K::Whole, 0, 0},  // malformed: ignored
      {"bytes=0-1,5-6", 100, K::Whole, 0, 0},  // several ranges: the whole file
      {"items=0-1", 100, K::Whole, 0, 0},
      {"bytes=a-", 100, K::Whole, 0, 0},
      {"bytes=+1-", 100, K::Whole, 0, 0},
      {"bytes=1", 100, K::Whole, 0, 0},
      {"bytes=", 100, K::Whole, 0, 0},
      {"bytes=99999999999999999999-", 100, K::Whole, 0, 0},  // past 2^64: not a number
      {"bytes=18446744073709551615-", 100, K::Unsatisfiable, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RangeAsk r = parseRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // Only a part has a window to compare; for the other kinds the zeros in the table are fillers.
    if (c.kind == K::Part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(BlobRange, IfNoneMatchComparesTagsWeakly) {
  // The tag has the shape of a real one, 64 characters inside double quotes, but etagMatches
  // compares text only, so it need not be the hash of anything.
  const std::string tag = "\"" + std::string(64, 'a') + "\"";
  struct Case {
    std::string header;
    bool match;
  };
  // Covers a strong tag, a weak one, a list whose second entry matches, and the wildcard. The
  // quotes are part of the tag, so the same 64 letters without them do not match.
  const Case cases[] = {
      {tag, true},
      {"W/" + tag, true},
      {"\"x\", " + tag, true},
      {"*", true},
      {"\"x\"", false},
      {std::string(64, 'a'), false},  // not quoted: another tag
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(etagMatches(c.header, tag), c.match) << c.header;
}

TEST(BlobRange, BlobBaseMustNotDowngrade) {
  struct Case {
    const char* base;
    bool dev;
    int exitCode;
  };
  const Case cases[] = {
      {"https://cdn.example/blobs", false, 0},
      {"https://cdn.example/blobs", true, 0},
      {"http://cdn.example/blobs", false, 2},
      {"http://cdn.example/blobs", true, 2},  // development mode: loopback hosts only
      {"http://127.0.0.1:9000/blobs", false, 2},
      {"http://127.0.0.1:9000/blobs", true, 0},
      {"http://[::1]:9000", true, 0},
      {"ftp://cdn.example", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Config config;
    config.blobBase = c.base;
    config.devSignIn = c.dev;
    config.discordClientId = c.dev ? "" : "1";
    config.discordClientSecret = "s";
    config.discordRedirectUri = "https://play.example/auth/callback";
    StartupCheck check = checkStartup(config);
    EXPECT_EQ(check.exitCode, c.exitCode) << check.message;
    // The message is compared as well, so a refusal caused by some other setting cannot pass for a
    // refusal of the blob base.
    if (c.exitCode == 2) {
      EXPECT_EQ(check.message, "--blob-base must be an https address");
    }
  }
}

// GoogleTest builds a new fixture object for each test, so blobs stored through one test's service
// object are not set up for the next.
class BlobCacheTest : public ::testing::Test {
 protected:
  TestService svc;
  // Initialised from svc, so it must stay declared after it: members are built in declaration
  // order.
  std::string admin = svc.adminToken();

  // Uploads the content under its own SHA-256 and returns that hash, from which the tests build
  // both the download address and the expected tag. A failed upload is reported here but does not
  // stop the calling test.
  std::string store(const std::string& content) {
    std::string sum = sha256Hex(content);
    Reply r = request("PUT", svc.url("/api/admin/blob/" + sum), content,
                      {"Authorization: Bearer " + admin, "Content-Type: application/octet-stream"});
    EXPECT_EQ(r.status, 200) << r.body;
    return sum;
  }
};

TEST_F(BlobCacheTest, ValidatorsOnGetAndHeadAndNotModified) {
  std::string sum = store("twelve bytes");
  const std::string tag = "\"" + sum + "\"";
  // HEAD has to state the same headers as GET, including the length 12 of "twelve bytes", although
  // it carries no body.
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Reply r = request(method, svc.url("/game/blob/" + sum));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["etag"], tag);
    EXPECT_EQ(r.headers["cache-control"], "public, max-age=31536000, immutable");
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-length"], "12");

    // A client that already holds the blob gets no body, but the tag and the caching rule are
    // repeated so that it can renew its stored copy.
    Reply same = request(method, svc.url("/game/blob/" + sum), "", {"If-None-Match: " + tag});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.headers["etag"], tag);
    EXPECT_EQ(same.headers["cache-control"], "public, max-age=31536000, immutable");

    // A tag of other content must not suppress the reply.
    Reply other = request(method, svc.url("/game/blob/" + sum), "", {"If-None-Match: \"old\""});
    EXPECT_EQ(other.status, 200);
  }
  // The manifest changes with every release: caches must ask each time.
  nlohmann::json manifest = {{"version", "1"},
                             {"files", {{{"path", "Game.exe"}, {"size", 12}, {"sha256", sum}}}},
                             {"total", 12}};
  // The second file of the release; its blob is uploaded before the manifest that names it is
  // posted.
  store("<html></html>");
  manifest["files"].push_back(
      {{"path", "web/index.html"}, {"size", 13}, {"sha256", sha256Hex("<html></html>")}});
  // 12 bytes for Game.exe plus 13 for index.html.
  manifest["total"] = 25;
  // An assertion that ends the test, because the manifest check below needs a published release.
  ASSERT_EQ(postJson(svc.url("/api/admin/release"), {{"manifest", manifest}}, bearer(admin)).status,
            200);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).headers["cache-control"], "no-cache");
}

TEST_F(BlobCacheTest, RangesAnswerWithTheRightBytes) {
  std::string content;
  // The alphabet repeats every 26 bytes, so neighbouring offsets hold different letters: byte 990
  // is 'c' (990 = 38 * 26 + 2), and a reply that starts one byte off shows in the comparison.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  std::string sum = store(content);
  const std::string url = svc.url("/game/blob/" + sum);
  struct Case {
    std::string range;
    std::vector<std::string> extra;
    long status;
    std::string body;
    std::string contentRange;
  };
  const std::string tag = "\"" + sum + "\"";
  // The last valid offset is 999, so "bytes=1000-" is refused and the answer states the size,
  // while the reversed "bytes=5-1" is ignored and yields the whole blob. The two If-Range rows
  // send the same range: with the current tag it is applied, with another tag the whole blob comes
  // back, so a client never joins pieces of different content.
  const Case cases[] = {
      {"bytes=990-", {}, 206, content.substr(990), "bytes 990-999/1000"},
      {"bytes=0-0", {}, 206, content.substr(0, 1), "bytes 0-0/1000"},
      {"bytes=100-199", {}, 206, content.substr(100, 100), "bytes 100-199/1000"},
      {"bytes=-5", {}, 206, content.substr(995), "bytes 995-999/1000"},
      {"bytes=1000-", {}, 416, "", "bytes */1000"},
      {"bytes=5-1", {}, 200, content, ""},
      {"bytes=990-", {"If-Range: " + tag}, 206, content.substr(990), "bytes 990-999/1000"},
      {"bytes=990-", {"If-Range: \"older\""}, 200, content, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Headers h = c.extra;
    h.push_back("Range: " + c.range);
    Reply r = request("GET", url, "", h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["content-range"], c.contentRange);
    // A refused range carries an error message in place of blob bytes, so the body column does not
    // apply.
    if (c.status == 416) {
      EXPECT_EQ(r.error(), msg::kBadRange);
    } else {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size()));
    }
  }
  // HEAD never applies a range: it states the whole blob.
  Reply head = request("HEAD", url, "", {"Range: bytes=990-"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
}

TEST_F(BlobCacheTest, ResumingALargeBlobSendsExactlyTheTail) {
  // Several times the server's read piece, at an offset that is not a multiple of it.
  std::string content(5 * 1024 * 1024 + 333, '\0');
  // A fixed seed gives the same bytes on each run. Unsigned arithmetic wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  std::uint32_t x = 12345;
  for (auto& c : content) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::string sum = store(content);
  // 3145735 of 5243213 bytes, so the tail is 2097478 bytes long and its last offset is 5243212.
  const std::uint64_t from = 3 * 1024 * 1024 + 7;
  Reply r = request("GET", svc.url("/game/blob/" + sum), "",
                    {"Range: bytes=" + std::to_string(from) + "-"});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-range"], "bytes " + std::to_string(from) + "-" +
                                            std::to_string(content.size() - 1) + "/" +
                                            std::to_string(content.size()));
  EXPECT_EQ(r.body.size(), content.size() - from);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two megabytes of binary data as
  // EXPECT_EQ would.
  EXPECT_TRUE(r.body == content.substr(from));
  // The plain download must hash back to its own address, which checks the unranged path over the
  // same large file.
  EXPECT_EQ(sha256Hex(get(svc.url("/game/blob/" + sum)).body), sum);
}

// Builds its own service, since the fixture's one has no blobBase set by the test. Uploads still
// go to the service itself; only the download is sent elsewhere.
TEST(BlobCache, BlobBaseRedirectsGetsOnly) {
  TestService svc([](Config& c) { c.blobBase = "https://cdn.example/tavu"; });
  std::string admin = svc.adminToken();
  std::string content = "cached elsewhere";
  std::string sum = sha256Hex(content);
  ASSERT_EQ(request("PUT", svc.url("/api/admin/blob/" + sum), content,
                    {"Authorization: Bearer " + admin, "Content-Type: application/octet-stream"})
                .status,
            200);
  const std::string url = svc.url("/game/blob/" + sum);
  Reply r = get(url);
  EXPECT_EQ(r.status, 302);
  // The folder is the first two hex digits of the hash, as blobRedirect builds it.
  EXPECT_EQ(r.headers["location"], "https://cdn.example/tavu/" + sum.substr(0, 2) + "/" + sum);
  // A ranged GET is redirected like a plain one, which leaves the range to the server behind the
  // base.
  EXPECT_EQ(request("GET", url, "", {"Range: bytes=3-"}).status, 302);
  // The publisher's HEAD, a revalidation and a missing blob are answered here.
  Reply head = request("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(content.size()));
  EXPECT_EQ(request("GET", url, "", {"If-None-Match: \"" + sum + "\""}).status, 304);
  // The hash has a valid shape but nothing was stored under it, so a redirect here would point to
  // a file that does not exist.
  EXPECT_EQ(get(svc.url("/game/blob/" + std::string(64, 'b'))).status, 404);
}

}  // namespace
}  // namespace tavu::svc::test
