// The stored download limit: a store that fails is reported, and only a regular file is read at start.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// limits.json cannot be written (here a folder holds its name): the player is told, and nothing changes,
// so the page never shows "saved" for a limit that a restart would lose.
TEST(LimitsRoute, AFailedStoreIsA500WithAHebrewText) {
  Host h;
  const fs::path stored = h.launcher().config.dataDir / "limits.json";
  fs::create_directories(stored / "inside");
  Reply r = postJSON(h.port(), "/api/limits", "{\"downloadBytesPerSecond\":2000000}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "לא הצלחתי לשמור את מגבלת המהירות\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.launcher().status.throttle().rate(), 0);
  EXPECT_NE(get(h.port(), "/api/state").body.find("\"limits\":{\"downloadBytesPerSecond\":0}"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(stored / "inside"));

  // Once the name is free again, the same post is stored and applied.
  fs::remove_all(stored);
  r = postJSON(h.port(), "/api/limits", "{\"downloadBytesPerSecond\":2000000}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(h.launcher().status.throttle().rate(), 2000000);
  EXPECT_EQ(readText(stored), "{\"downloadBytesPerSecond\":2000000}");
}

// A FIFO (or any other non-regular file) under the name of a file the launcher reads is not read: the
// start goes on at once and the state answers.
TEST(RealLauncher, FifosInPlaceOfItsFilesDoNotHangIt) {
  TempDir data;
  fs::create_directories(data.path() / "TAVU" / "game");
  ASSERT_EQ(::mkfifo((data.path() / "TAVU" / "limits.json").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((data.path() / "TAVU" / "game" / ".manifest.json").c_str(), 0644), 0);
  Child c(TAVU_LAUNCHER_EXE, {"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string(), "PATH=/usr/bin:/bin"});
  std::string line = c.readLine(10s);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(launcher on http://127\.0\.0\.1:(\d+)/\n)")))
      << "start line: " << line;
  const uint16_t port = uint16_t(std::stoi(m[1]));
  Call state{"GET", "/api/state"};
  Reply r = request(port, state);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"installed\":false"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"limits\":{\"downloadBytesPerSecond\":0}"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace tavu
