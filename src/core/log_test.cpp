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
  ASSERT_EQ(text.size(), 32u);  // "YYYY-MM-DDTHH:MM:SSZ first line\n"
  EXPECT_EQ(text.substr(20), " first line\n");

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

}  // namespace
}  // namespace tavu
