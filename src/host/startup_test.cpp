// Start-up: the data folder rules, and the real executable in headless mode on the fixed port range.
#include "host/startup.h"

#include <regex>

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

TEST(DataFolder, Rules) {
  struct Case {
    std::string env;
    fs::path cache, temp;
    fs::path expected;
  };
  const Case cases[] = {
      {"/data/here", "/home/p/.cache", "/tmp", "/data/here/TAVU"},
      {"", "/home/p/.cache", "/tmp", "/home/p/.cache/TAVU"},  // empty is as unset
      {"", "", "/tmp", "/tmp/TAVU"},
      {"/data/./x/../here/", "/c", "/tmp", "/data/here/TAVU"},  // cleaned
      {"relative", "/c", "/tmp", "relative/TAVU"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataFolder(c.env, c.cache, c.temp), c.expected) << c.env;
}

TEST(PortFile, Text) {
  struct Case {
    std::string text;
    uint16_t port;
  };
  const Case cases[] = {
      {"47200\n", 47200}, {"47219", 47219}, {"47219\n", 47219}, {"47220\n", 0}, {"47199\n", 0}, {"", 0},
      {"\n", 0},          {"4720a\n", 0},   {" 47200\n", 0},    {"47200\n\n", 0}, {"-47200", 0}, {"0047200", 0},
      {"47200\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(portFromText(c.text), c.port) << c.text;
}

// An environment for the real executable: only what is given, plus a PATH without browsers.
std::vector<std::string> env(std::vector<std::string> extra) {
  extra.push_back("PATH=/usr/bin:/bin");
  return extra;
}

const std::regex kStartLine(R"(launcher on http://127\.0\.0\.1:(472[01][0-9])/\n)");

// Starts the launcher headless and reads its start line; gives the port.
uint16_t startHeadless(Child& c) {
  std::string line = c.readLine();
  std::smatch m;
  if (!std::regex_match(line, m, kStartLine)) {
    ADD_FAILURE() << "start line: \"" << line << "\"" << " stderr: " << c.readAllErr(1s);
    return 0;
  }
  return uint16_t(std::stoi(m[1]));
}

std::string stateOf(uint16_t port) { return get(port, "/api/state").body; }

std::string field(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\":(\"[^\"]*\"|[0-9a-z]+)");
  return std::regex_search(json, m, re) ? m[1].str() : "";
}

TEST(RealLauncher, HeadlessStartLineAndServing) {
  TempDir data;
  Child c(TAVU_LAUNCHER_EXE, env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string()}));
  uint16_t port = startHeadless(c);
  ASSERT_NE(port, 0);
  std::string state = stateOf(port);
  EXPECT_EQ(field(state, "port"), std::to_string(port));
  EXPECT_EQ(field(state, "installDir"), "\"" + (data.path() / "TAVU" / "game").string() + "\"");
  EXPECT_EQ(field(state, "os"), "\"linux\"");
  EXPECT_EQ(get(port, "/").status, 200);  // the page tree built into the executable
  EXPECT_EQ(get(port, "/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  // It does not end by itself, and writes nothing more.
  EXPECT_FALSE(c.wait(2500ms).has_value());
  EXPECT_EQ(c.readAllOut(200ms), "");
}

TEST(RealLauncher, EmptyDataDirIsAsUnset) {
  struct Case {
    const char* name;
    std::vector<std::string> vars;  // with HOME_DIR replaced by the temporary home
    std::string installDir;         // relative to that home
  };
  const Case cases[] = {
      {"empty VLX_DATA_DIR, HOME's cache", {"VLX_DATA_DIR=", "HOME=HOME_DIR"}, ".cache/TAVU/game"},
      {"empty VLX_DATA_DIR, XDG_CACHE_HOME", {"VLX_DATA_DIR=", "HOME=HOME_DIR", "XDG_CACHE_HOME=HOME_DIR/xdg"},
       "xdg/TAVU/game"},
      {"unset VLX_DATA_DIR", {"HOME=HOME_DIR"}, ".cache/TAVU/game"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    TempDir home;
    std::vector<std::string> vars{"VLX_NO_BROWSER=1"};
    for (std::string v : cs.vars) {
      for (size_t p; (p = v.find("HOME_DIR")) != std::string::npos;) v.replace(p, 8, home.path().string());
      vars.push_back(v);
    }
    Child c(TAVU_LAUNCHER_EXE, env(vars));
    uint16_t port = startHeadless(c);
    ASSERT_NE(port, 0);
    const fs::path install = home.path() / cs.installDir;
    EXPECT_TRUE(fs::is_directory(install));
    EXPECT_EQ(field(stateOf(port), "installDir"), "\"" + install.string() + "\"");
  }
}

TEST(RealLauncher, InstallFolderIsCreatedWithItsParents) {
  TempDir root;
  const fs::path dataDir = root.path() / "a" / "b";
  Child c(TAVU_LAUNCHER_EXE, env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + dataDir.string()}));
  ASSERT_NE(startHeadless(c), 0);
  for (const auto& p : {root.path() / "a", dataDir, dataDir / "TAVU", dataDir / "TAVU" / "game"}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << p;  // the child runs with umask 022
  }
  EXPECT_FALSE(fs::exists(dataDir / "TAVU" / "launcher-window"));  // no window in headless mode
}

// One launcher per data folder. A second start on the same folder hands over to the first: in headless
// mode it prints the first one's address and ends with 0, and the first one serves on alone. The lock is
// the system's: once the holder is killed (the lock file stays behind), the next start serves itself.
TEST(RealLauncher, OneLauncherPerDataFolder) {
  TempDir data, other;
  const std::vector<std::string> vars = env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string()});
  Child first(TAVU_LAUNCHER_EXE, vars);
  const uint16_t port = startHeadless(first);
  ASSERT_NE(port, 0);

  for (int i = 0; i < 2; i++) {
    Child second(TAVU_LAUNCHER_EXE, vars);
    EXPECT_EQ(second.readLine(), "launcher on http://127.0.0.1:" + std::to_string(port) + "/\n");
    auto code = second.wait(15s);
    ASSERT_TRUE(code.has_value()) << "the second launcher keeps running";
    EXPECT_EQ(*code, 0);
  }
  EXPECT_FALSE(first.poll().has_value());
  EXPECT_EQ(get(port, "/api/state").status, 200);

  // Another data folder is another launcher.
  Child elsewhere(TAVU_LAUNCHER_EXE, env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + other.path().string()}));
  const uint16_t otherPort = startHeadless(elsewhere);
  EXPECT_NE(otherPort, 0);
  EXPECT_NE(otherPort, port);
  EXPECT_FALSE(elsewhere.wait(500ms).has_value());

  // A killed holder leaves its lock file and its port file behind, and holds nothing.
  first.kill();
  EXPECT_TRUE(fs::exists(data.path() / "TAVU" / "launcher.lock"));
  Child next(TAVU_LAUNCHER_EXE, vars);
  const uint16_t nextPort = startHeadless(next);
  ASSERT_NE(nextPort, 0);
  EXPECT_FALSE(next.wait(1s).has_value()) << "the new holder serves on";
  EXPECT_EQ(field(stateOf(nextPort), "installDir"), "\"" + (data.path() / "TAVU" / "game").string() + "\"");
}

// With a window: the second start asks for the first one's page through the usual browser start (the
// browser joins the window it already shows) and ends with 0 without waiting for it.
TEST(RealLauncher, SecondStartOpensTheFirstOnesPage) {
  TempDir data, bin;
  Child first(TAVU_LAUNCHER_EXE, env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string()}));
  const uint16_t port = startHeadless(first);
  ASSERT_NE(port, 0);
  writeRecorder(bin / "xdg-open", bin / "opened");
  // No browser on PATH: the default browser's opener is the recorder.
  Child second(TAVU_LAUNCHER_EXE, {"VLX_DATA_DIR=" + data.path().string(), "PATH=" + bin.path().string()});
  auto code = second.wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  auto opened = lines(waitForFile(bin / "opened"));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(second.readAllOut(200ms), "");
}

// Ports held for the length of a test, as other programs would hold them.
class HeldPorts {
 public:
  void hold(uint16_t first, uint16_t last) {
    for (unsigned p = first; p <= last; p++)
      if (int fd = holdPort(uint16_t(p)); fd >= 0) fds_.push_back(fd);
  }
  ~HeldPorts() {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

TEST(RealLauncher, LastPortOfTheRange) {
  // 47219 must be free for this test; ports already held by other programs count as taken.
  int probe = holdPort(47219);
  if (probe < 0) GTEST_SKIP() << "port 47219 is in use on this machine";
  ::close(probe);
  HeldPorts held;
  held.hold(47200, 47218);

  TempDir data, bin;
  writeRecorder(bin / "xdg-open", bin / "opened");
  Child c(TAVU_LAUNCHER_EXE, {"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string(),
                              "PATH=" + bin.path().string() + ":/usr/bin:/bin"});
  EXPECT_EQ(c.readLine(), "launcher on http://127.0.0.1:47219/\n");
  EXPECT_EQ(field(stateOf(47219), "port"), "47219");
  // The one admitted origin is the one with this port.
  for (const auto& [origin, status] : std::vector<std::pair<std::string, int>>{
           {"http://127.0.0.1:47219", 204}, {"http://127.0.0.1:47200", 403}, {"http://localhost:47219", 403}}) {
    Call ping{"POST", "/__alive"};
    ping.headers = {{"Origin", origin}};
    EXPECT_EQ(request(47219, ping).status, status) << origin;
  }
  // And the sign-in address carries it.
  std::smatch worker;
  std::string state = stateOf(47219);
  ASSERT_TRUE(std::regex_search(state, worker, std::regex(R"re("worker":"([^"]*)")re"))) << state;
  // Headless, the sign-in address is printed on standard output, not opened.
  EXPECT_EQ(postJSON(47219, "/api/login").status, 200);
  std::string line = c.readLine();
  EXPECT_TRUE(std::regex_match(line, std::regex("sign-in at " +
                                                std::regex_replace(worker[1].str(), std::regex(R"([.?])"), R"(\$&)") +
                                                R"(/auth/discord\?port=47219&nonce=[0-9a-f]{32}\n)")))
      << line;
  EXPECT_FALSE(fs::exists(bin / "opened"));
}

TEST(RealLauncher, AllTwentyPortsTaken) {
  HeldPorts held;
  held.hold(47200, 47219);
  TempDir data;
  Child c(TAVU_LAUNCHER_EXE, env({"VLX_NO_BROWSER=1", "VLX_DATA_DIR=" + data.path().string()}));
  auto code = c.wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(c.readAllErr(1s), "לא הצלחתי לפתוח פורט מקומי ללאנצ'ר\n");
  EXPECT_EQ(c.readAllOut(1s), "");
}

}  // namespace
}  // namespace tavu
