#include "common/paths.h"

#include <gtest/gtest.h>

#include "core/manifest.h"
#include "install/paths.h"

namespace tavu {
namespace {

TEST(UnsafePath, RefusesEscapesAbsolutesAndWindowsTraps) {
  struct Case {
    const char* path;
    bool unsafe;
  } cases[] = {
      {"Game.exe", false},
      {"web/index.html", false},
      {"data/levels/map 1.bin", false},
      {"a.b/c.d", false},
      {"../evil.exe", true},
      {"web/../../evil", true},
      {"file..name", true},  // two dots anywhere, also inside a name
      {"/etc/passwd", true},
      {"C:/Windows/x", true},
      {"c:\\Windows\\x", true},
      {"\\\\server\\share\\x", true},
      {"//server/share", true},
      {"\\\\?\\C:\\x", true},
      {"a\\\\b", true},
      {"\\rooted", true},  // an empty first element
      {"a//b", true},
      {"dir/", true},
      {"C:rel", true},
      {"file.txt:stream", true},
      {"a<b", true},
      {"a|b", true},
      {"what?", true},
      {"star*", true},
      {"quote\"d", true},
      {"tab\there", true},
      {"CON", true},
      {"web/con.txt", true},
      {"Nul.dat", true},
      {"COM1", true},
      {"lpt9.log", true},
      {"CONOUT$", true},
      {"COM0", true},
      {"lpt0.txt", true},
      {"COM\xC2\xB9", true},      // COM with a superscript one
      {"web/lpt\xC2\xB3.log", true},  // LPT with a superscript three
      {"COM\xC2\xB4", false},     // an acute accent, not a digit
      {"COM10", false},
      {"COM", false},
      {"NUL .txt", true},
      {"CONSOLE", false},
      {"trailing.", true},
      {"trailing ", true},
      {"", true},
      {".hidden/file.txt", false},
      {"x-y/a.b.c", false},
      {"web/console.log", false},  // a device name only when it stands alone before the dot
      {"web/con.js.map", true},
      {"COM10.txt", false},
      {"../Game.exe", true},
      {"web/../../x", true},
      {"a..b", true},
      {"\\\\server\\share", true},
      {"\\Game.exe", true},
      {"C:x", true},
      {"web//index.html", true},
      {"web/", true},
      {"quote\"", true},
      {"tab\tname", true},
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
  for (const auto& c : cases) EXPECT_EQ(unsafePath(c.path), c.unsafe) << c.path;
}

TEST(CaseCollision, FindsPathsEqualWithoutRegardToLetterCase) {
  EXPECT_EQ(caseCollision({"Data/a.txt", "data/b.txt"}), "");
  EXPECT_EQ(caseCollision({"Data/a.txt", "data/A.TXT"}), "data/A.TXT");
  EXPECT_EQ(caseCollision({"a", "b", "a"}), "a");
  EXPECT_EQ(caseCollision({}), "");
}

TEST(NativeRelative, JoinsElementsWithThePlatformSeparator) {
  auto p = install::nativeRelative("web/assets/app.js");
  std::filesystem::path expected = std::filesystem::path("web") / "assets" / "app.js";
  EXPECT_EQ(p, expected.make_preferred());
  EXPECT_EQ(install::targetPath("/install", "Game.exe"), std::filesystem::path("/install") / "Game.exe");
}

TEST(ManifestJSON, WritesMembersInOrderAndReadsLeniently) {
  Manifest m;
  m.version = "2026.01.02-0304-abcdef";
  m.filesNull = false;
  m.files = {{"Game.exe", 3, "aa"}, {"web/<x>&.html", 5, "bb"}};
  m.total = 8;
  EXPECT_EQ(manifestJSON(m),
            "{\"version\":\"2026.01.02-0304-abcdef\",\"files\":[{\"path\":\"Game.exe\",\"size\":3,\"sha256\":\"aa\"},"
            "{\"path\":\"web/\\u003cx\\u003e\\u0026.html\",\"size\":5,\"sha256\":\"bb\"}],\"total\":8}");

  Manifest back;
  std::string error;
  ASSERT_TRUE(parseManifest(manifestJSON(m) + " trailing text", back, error)) << error;
  EXPECT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].path, "web/<x>&.html");

  // Unknown members are dropped, keys match without regard to case, a missing file list stays null.
  ASSERT_TRUE(parseManifest(R"({"VERSION":"v1","extra":{"a":1},"total":4})", back, error)) << error;
  EXPECT_EQ(back.version, "v1");
  EXPECT_TRUE(back.filesNull);
  EXPECT_EQ(manifestJSON(back), "{\"version\":\"v1\",\"files\":null,\"total\":4}");

  struct Bad {
    const char* text;
  } bad[] = {{"not json"}, {"\"a string\""}, {R"({"files":[{"size":"12"}]})"}, {R"({"total":1.5})"}, {R"({"version":)"}};
  for (const auto& b : bad) EXPECT_FALSE(parseManifest(b.text, back, error)) << b.text;
}

}  // namespace
}  // namespace tavu
