#include "manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavu::svc {
namespace {

TEST(ReleasePath, SafeAndUnsafeCases) {
  struct Case {
    const char* path;
    bool unsafe;
  };
  const Case cases[] = {
      {"Game.exe", false},
      {"web/index.html", false},
      {".hidden/file.txt", false},
      {"x-y/a.b.c", false},
      {"web/console.log", false},  // a device name only when it stands alone before the dot
      {"web/con.js.map", true},
      {"COM10.txt", false},
      {"", true},
      {"../Game.exe", true},
      {"web/../../x", true},
      {"a..b", true},
      {"/etc/passwd", true},
      {"\\\\server\\share", true},
      {"\\\\?\\C:\\x", true},
      {"\\Game.exe", true},
      {"C:/Windows/x", true},
      {"C:x", true},
      {"web//index.html", true},
      {"web/", true},
      {"file.txt:stream", true},
      {"a<b", true},
      {"a|b", true},
      {"what?", true},
      {"star*", true},
      {"quote\"", true},
      {"tab\tname", true},
      {"CON", true},
      {"web/nul.txt", true},
      {"Aux", true},
      {"com1.log", true},
      {"LPT9", true},
      {"conin$", true},
      {"CONOUT$.txt", true},
      {"dot.", true},
      {"space ", true},
      {"web\\index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUnsafeReleasePath(c.path), c.unsafe) << c.path;
}

TEST(ManifestJson, KeepsTheMemberOrder) {
  Manifest m;
  m.version = "v\"1";
  m.files = {{"a", 1, std::string(64, 'a')}};
  m.total = 1;
  EXPECT_EQ(manifestJson(m), "{\"version\":\"v\\\"1\",\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"" +
                                 std::string(64, 'a') + "\"}],\"total\":1}");
}

TEST(ManifestRead, RefusesMalformedManifests) {
  std::string h(64, 'b');
  const std::string good = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" + h + R"("}],"total":2})";
  const std::string dup = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" + h +
                          R"("},{"path":"a","size":2,"sha256":")" + h + R"("}],"total":4})";
  const std::string upper = R"({"version":"1","files":[{"path":"a","size":2,"sha256":")" +
                            std::string(64, 'B') + R"("}],"total":2})";
  const std::string negative = R"({"version":"1","files":[{"path":"a","size":-2,"sha256":")" + h +
                               R"("}],"total":-2})";
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {R"({"version":"1","files":null,"total":0})", true},
      {R"({"version":"1","files":[],"total":0})", true},
      {dup, false},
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
