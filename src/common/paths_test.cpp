#include "common/paths.h"

#include <gtest/gtest.h>

#include "core/manifest.h"
#include "install/paths.h"

namespace tavu {
namespace {

TEST(UnsafePath, RefusesEscapesAbsolutesAndWindowsTraps) {
  std::string hebrew96;
  for (int i = 0; i < 96; i++) hebrew96 += "\xD7\xA9";  // two bytes each
  struct Case {
    std::string path;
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
      // A backslash is a separator on Windows and a letter elsewhere: never in a release path.
      {"web\\index.html", true},
      {"data\\x.bin", true},
      // 255 bytes per element, counted in bytes.
      {"web/" + std::string(255, 'n'), false},
      {"web/" + std::string(256, 'n'), true},
      {std::string(256, 'd') + "/a", true},
      {std::string(63, 'a') + hebrew96, false},  // 255 bytes, 159 letters
      {std::string(64, 'a') + hebrew96, true},   // 256 bytes
      // Invisible characters: format characters (Cf), spaces other than U+0020 (Zs, Zl, Zp), C1 controls.
      {"web/x.bin\xC2\xA0", true},       // a trailing no-break space
      {"web/a\xC2\xA0" "b", true},        // a no-break space inside
      {"web/a\xE2\x80\x8B" "b", true},    // zero-width space
      {"web/a\xE2\x80\x8C" "b", true},    // zero-width non-joiner
      {"web/\xE2\x80\xAEgpj.exe", true},  // right-to-left override
      {"web/a\xE2\x81\xA6" "b", true},    // left-to-right isolate
      {"\xEF\xBB\xBFGame.exe", true},     // byte order mark
      {"web/a\xC2\xAD" "b", true},        // soft hyphen
      {"web/a\xE3\x80\x80" "b", true},    // ideographic space
      {"web/a\xE2\x80\xA8" "b", true},    // line separator
      {"web/a\xC2\x85" "b", true},        // next line, a C1 control
      {"web/a\x7F" "b", true},            // delete
      // Text that is not UTF-8: a lone continuation byte, a cut sequence, an overlong slash, a surrogate.
      {"web/a\x80" "b", true},
      {"web/a\xD7", true},
      {"web/\xC0\xAF" "x", true},
      {"web/\xED\xA0\x80" "x", true},
      // Visible letters of any script stay.
      {"web/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D.txt", false},
      {"web/\xC3\x89t\xC3\xA9.bin", false},
      {"web/\xF0\x9F\x8E\xAE.png", false},  // an emoji (four bytes)
  };
  for (const auto& c : cases) EXPECT_EQ(unsafePath(c.path), c.unsafe) << c.path;
}

TEST(CaseCollision, FindsPathsEqualWithoutRegardToLetterCase) {
  struct Case {
    std::vector<std::string_view> paths;
    std::string twin;
  } cases[] = {
      {{"Data/a.txt", "data/b.txt"}, ""},
      {{"Data/a.txt", "data/A.TXT"}, "data/A.TXT"},
      {{"a", "b", "a"}, "a"},
      {{}, ""},
      // Simple case folding beyond ASCII: Latin, Greek (both sigmas), Cyrillic, Armenian, full-width,
      // Deseret (four bytes), the Kelvin sign beside k.
      {{"web/\xC3\x89.bin", "web/\xC3\xA9.bin"}, "web/\xC3\xA9.bin"},
      {{"\xCE\xA3", "\xCF\x82"}, "\xCF\x82"},
      {{"\xCF\x83", "\xCF\x82"}, "\xCF\x82"},
      {{"\xD0\x94/a", "\xD0\xB4/a"}, "\xD0\xB4/a"},
      {{"\xD4\xB1", "\xD5\xA1"}, "\xD5\xA1"},
      {{"\xEF\xBC\xA1", "\xEF\xBD\x81"}, "\xEF\xBD\x81"},
      {{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, "\xF0\x90\x90\xA8"},
      {{"\xE2\x84\xAA", "k"}, "k"},
      // Different letters stay apart: E and É, ß and ss (full folding only), dotted and dotless i.
      {{"web/\xC3\x89.bin", "web/E.bin"}, ""},
      {{"stra\xC3\x9F" "e", "strasse"}, ""},
      {{"\xC4\xB1", "i"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(caseCollision(c.paths), c.twin) << testing::PrintToString(c.paths);
  // Bytes that are not UTF-8 are kept as they are.
  EXPECT_EQ(foldCase("A\xFF" "B"), "a\xFF" "b");
}

TEST(ReservedPath, TheLaunchersOwnFiles) {
  struct Case {
    const char* path;
    bool reserved;
  } cases[] = {
      {"config.json", true},        {"CONFIG.JSON", true},        {".manifest.json", true},
      {".Manifest.JSON", true},     {"web/app.js.part", true},    {"x.PART", true},
      {"web/config.json", false},   {"web/.manifest.json", false}, {"web/x.partial", false},
      {"part", false},              {"Game.exe", false},          {"config.json.bak", false},
      {".tavu-chunks", true},       {".TAVU-Chunks/ab.list", true}, {".tavu-chunks/x/y", true},
      {"data/.tavu-chunks", false}, {".tavu-chunksx/a", false},     {".tavu-chunk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reservedPath(c.path), c.reserved) << c.path;
}

TEST(UnsafeVersion, OnlyTheLettersOfAVersion) {
  struct Case {
    std::string version;
    bool unsafe;
  } cases[] = {
      {"2025.05.07-1432-0d41e7", false},
      {"1", false},
      {"1.0.0+build_7", false},
      {std::string(128, '1'), false},
      {std::string(129, '1'), true},
      {std::string(256, '1'), true},
      {"", true},
      {"1\r\nX-Injected: 1", true},
      {"1\n", true},
      {"../../etc", true},
      {"a/b", true},
      {"a\\b", true},
      {"<img src=x onerror=alert(1)>", true},
      {"1\"&2", true},
      {"1 2", true},
      {"1\t2", true},
      {"\xD7\x90", true},  // a Hebrew letter
  };
  for (const auto& c : cases) EXPECT_EQ(unsafeVersion(c.version), c.unsafe) << testing::PrintToString(c.version);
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
