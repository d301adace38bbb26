/*
 * Checks that release manifests are read by the release rule and written back as compact JSON. One
 * test writes a manifest built in memory, one takes an entry through reading and rewriting, and
 * one runs a table of whole manifests against the expected verdict. The functions are called
 * directly, with no running service, and the tests share no state.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavu::svc {
namespace {

// Compares text, since parsed JSON objects are equal in any member order. The quote in the version
// needs a backslash in the output.
TEST(ManifestJson, KeepsTheMemberOrder) {
  Manifest m;
  m.filesNull = false;
  m.version = "v\"1";
  m.files = {{"a", 1, std::string(64, 'a')}};
  m.total = 1;
  EXPECT_EQ(manifestJson(m), "{\"version\":\"v\\\"1\",\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"" +
                                 std::string(64, 'a') + "\"}],\"total\":1}");
}

// An entry's optional "chunks" (its chunk list's hash) is kept through reading and the compact rewrite;
// when present it must be a SHA-256 text.
TEST(ManifestRead, TheChunksMember) {
  const std::string h(64, 'b'), list(64, 'c');
  // `member` goes in raw right after the hash, so it brings its own leading comma; "" gives an
  // entry without the member.
  auto text = [&](const std::string& member) {
    return R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" + h + "\"" + member + "}],\"total\":2}";
  };
  Manifest m;
  std::string err;
  ASSERT_TRUE(readManifest(nlohmann::json::parse(text(",\"chunks\":\"" + list + "\"")), &m, &err)) << err;
  EXPECT_EQ(m.files[0].chunks, list);
  EXPECT_EQ(manifestJson(m), text(",\"chunks\":\"" + list + "\""));
  // `m` still holds the list hash of the first read, so this also shows that a second read leaves
  // nothing of it behind.
  ASSERT_TRUE(readManifest(nlohmann::json::parse(text("")), &m, &err)) << err;
  EXPECT_EQ(m.files[0].chunks, "");
  EXPECT_EQ(manifestJson(m), text(""));
  // In order: uppercase, 63 characters, empty, null, a number, an array. An empty text is refused
  // although a missing member is fine.
  for (const std::string& bad : {"\"" + std::string(64, 'C') + "\"", "\"" + list.substr(1) + "\"", std::string("\"\""),
                                std::string("null"), std::string("12"), "[\"" + list + "\"]"}) {
    SCOPED_TRACE(bad);
    Manifest r;
    EXPECT_FALSE(readManifest(nlohmann::json::parse(text(",\"chunks\":" + bad)), &r, &err));
    EXPECT_EQ(err, "גיבוב רשימת החלקים שגוי ברשימת הקבצים: a");
  }
}

TEST(ManifestRead, RefusesMalformedManifests) {
  std::string h(64, 'b');
  const std::string good = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" + h + R"("}],"total":2})";
  // The total is 2 + 2 = 4, so only the repeated path can cause the refusal.
  const std::string dup = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" + h +
                          R"("},{"path":"a","size":2,"sha256":")" + h + R"("}],"total":4})";
  // "Data/a" and "data/A" are one file on Windows.
  const std::string caseDup = R"({"version":"1","files":[{"path":"Data/a","size":2,"sha256":")" + h +
                              R"("},{"path":"data/A","size":2,"sha256":")" + h + R"("}],"total":4})";
  const std::string upper = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" +
                            std::string(64, 'B') + R"("}],"total":2})";
  // The total matches the size, leaving the sign as the only fault.
  const std::string negative = R"({"version":"1","files":[{"path":"a","size":-2,"sha256":")" + h +
                               R"("}],"total":-2})";
  // A null file list is accepted, but a missing "files" member is not.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {R"({"version":"1","files":null,"total":0})", true},
      {R"({"version":"1","files":[],"total":0})", true},
      {dup, false},
      {caseDup, false},
      {upper, false},
      {negative, false},
      {R"({"version":"","files":[],"total":0})", false},
      {R"({"version":"1","total":0})", false},
      {R"({"version":"1","files":[],"total":"0"})", false},
      {R"([1,2])", false},
  };
  for (const auto& [text, ok] : cases) {
    Manifest m;
    std::string err;
    EXPECT_EQ(readManifest(nlohmann::json::parse(text), &m, &err), ok) << text << " " << err;
  }
}

}  // namespace
}  // namespace tavu::svc
