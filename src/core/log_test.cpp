#include "core/log.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/launcher_fixture.h"

namespace tavu {
namespace {

TEST(Log, LinesCarryTheirTimeAndTheFileTurnsOverAt1MiB) {
  auto dir = testing::freshFolder("log");
  Log log(dir / "launcher.log");
  log.write("first\nline");
  std::string text = platform::readFile(dir / "launcher.log").value_or("");
  ASSERT_EQ(text.size(), 33u);  // "YYYY-MM-DDTHH:MM:SSZ first\\nline\n"
  EXPECT_EQ(text.substr(20), " first\\nline\n");

  const std::string line(1000, 'x');
  for (int i = 0; i < 1100; i++) log.write(line);
  auto current = std::filesystem::file_size(dir / "launcher.log");
  auto old = std::filesystem::file_size(dir / "launcher.log.1");
  EXPECT_LE(int64_t(current), Log::kRotateBytes);
  EXPECT_LE(int64_t(old), Log::kRotateBytes);
  EXPECT_GT(int64_t(old), Log::kRotateBytes - 2000);
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher.log.2"));  // one old file only
  std::filesystem::remove_all(dir);
}

// Whatever a detail holds (a manifest's path, a service's reply), a line stays one line and shows the
// same on any terminal or viewer: control characters and the invisible Unicode controls that move or
// reorder text are written as escapes; everything else, Hebrew included, stays as it is.
TEST(Log, ControlCharactersAreEscaped) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"line feed", "a\nz", "a\\nz"},
      {"carriage return", "a\rz", "a\\rz"},
      {"tab", "a\tz", "a\\tz"},
      {"NUL", "a\0z"s, "a\\x00z"},
      {"escape sequence", "a\x1b[2Jz", "a\\x1b[2Jz"},
      {"bell", "a\x07z", "a\\x07z"},
      {"backspace", "a\bz", "a\\x08z"},
      {"vertical tab", "a\vz", "a\\x0bz"},
      {"form feed", "a\fz", "a\\x0cz"},
      {"unit separator", "a\x1fz", "a\\x1fz"},
      {"DEL", "a\x7fz", "a\\x7fz"},
      {"first C1 (U+0080)", "a\xc2\x80z", "a\\u0080z"},
      {"NEL (U+0085)", "a\xc2\x85z", "a\\u0085z"},
      {"CSI (U+009B)", "a\xc2\x9b" "31mz", "a\\u009b31mz"},
      {"last C1 (U+009F)", "a\xc2\x9fz", "a\\u009fz"},
      {"line separator", "a\xe2\x80\xa8" "z", "a\\u2028z"},
      {"paragraph separator", "a\xe2\x80\xa9" "z", "a\\u2029z"},
      {"left-to-right mark", "a\xe2\x80\x8e" "z", "a\\u200ez"},
      {"right-to-left mark", "a\xe2\x80\x8f" "z", "a\\u200fz"},
      {"arabic letter mark", "a\xd8\x9c" "z", "a\\u061cz"},
      {"LRE", "a\xe2\x80\xaa" "z", "a\\u202az"},
      {"RLO", "a\xe2\x80\xae" "z", "a\\u202ez"},
      {"LRI", "a\xe2\x81\xa6" "z", "a\\u2066z"},
      {"PDI", "a\xe2\x81\xa9" "z", "a\\u2069z"},
      // A byte that is no UTF-8 is shown as a byte: a lone 0x9B is CSI to an 8-bit terminal.
      {"lone C1 byte", "a\x9b" "31mz", "a\\x9b31mz"},
      {"cut sequence", "a\xe2\x80", "a\\xe2\\x80"},
      {"overlong line feed", "a\xc0\x8a" "z", "a\\xc0\\x8az"},
      {"surrogate", "a\xed\xa0\x80" "z", "a\\xed\\xa0\\x80z"},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "z", "a\\xf4\\x90\\x80\\x80z"},
      // Their neighbours and ordinary text stay.
      {"Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"no-break space (U+00A0)", "a\xc2\xa0" "z", "a\xc2\xa0" "z"},
      {"hyphenation point (U+2027)", "a\xe2\x80\xa7" "z", "a\xe2\x80\xa7" "z"},
      {"narrow no-break space (U+202F)", "a\xe2\x80\xaf" "z", "a\xe2\x80\xaf" "z"},
      {"U+2065", "a\xe2\x81\xa5" "z", "a\xe2\x81\xa5" "z"},
      {"emoji", "a\xf0\x9f\x8e\xae" "z", "a\xf0\x9f\x8e\xae" "z"},
      {"a backslash stays", "C:\\TAVU\\game", "C:\\TAVU\\game"},
  };
  auto dir = testing::freshFolder("log-escape");
  for (const auto& c : cases) {
    Log log(dir / (std::string("launcher-") + std::to_string(&c - cases) + ".log"));
    log.write(c.in);
    std::string text = platform::readFile(log.path()).value_or("");
    ASSERT_GE(text.size(), 21u) << c.name;
    EXPECT_EQ(text.substr(21), c.out + "\n") << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavu
