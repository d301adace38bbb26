// The swap with real processes: an installed launcher (the test launcher, switched on with
// VLX_SELF_UPDATE) fetches a newer signed launcher, and on the page's restart hands its port and data folder
// to it, stays until it answers with the new version, and ends; the new one removes the old executable.
// A new launcher that ends at once is ended, the old executable is put back and started again on the same
// port, and the failure is shown.
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include "common/ecdsa.h"
#include "common/sha256.h"
#include "core/texts.h"
#include "net/json.h"
#include "testing/fake_service.h"
#include "testing/test_host.h"
#include "update/self_update.h"

namespace tavu {
namespace {

using namespace hosttest;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;

std::string withVersion(const std::string& exe, const std::string& version) {
  return exe + "\nVLX_TEST_LAUNCHER_VERSION=" + version + "\n";
}

std::string describe(const std::string& version, const std::string& exe) {
  return "{\"version\":\"" + version + "\",\"launcher\":{\"path\":\"tavu-launcher.exe\",\"size\":" +
         std::to_string(exe.size()) + ",\"sha256\":\"" + sha256Hex(exe) + "\"}}";
}

net::Json stateJSON(uint16_t port) {
  net::Json j;
  std::string error;
  if (!net::decodeJSON(get(port, "/api/state").body, j, error) || !j.is_object()) return net::Json();
  return j;
}

// Polls the state until `ready` holds for it, up to `limit`.
bool waitForState(uint16_t port, const std::function<bool(const net::Json&)>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    net::Json j = stateJSON(port);
    if (j.is_object() && ready(j)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The launchers started by the old one are orphans that come to this process (a subreaper); they are
// ended with the test.
struct Orphans {
  Orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Orphans() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == ::getpid()) {
        pid_t pid = pid_t(std::stol(name));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
};

struct Installed {
  TempDir root;
  std::string privatePem, publicPem;
  fs::path program = root.path() / "program" / "tavu-launcher";
  fs::path key = root.path() / "release.pem";
  fs::path data = root.path() / "data";
  std::string oldExe = withVersion(readText(TAVU_TEST_LAUNCHER_EXE), "3.2.0");
  Installed() {
    std::string error;
    EXPECT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
    fs::create_directories(program.parent_path());
    writeText(key, publicPem);
    writeText(program, oldExe);
    fs::permissions(program, fs::perms::owner_all);
  }
  void serve(FakeService& svc, const std::string& exe, const std::string& version) {
    const std::string description = describe(version, exe);
    std::string signature, error;
    EXPECT_TRUE(ecdsa::sign(privatePem, description, signature, error)) << error;
    svc.on("GET /launcher/manifest.json", [description](const FakeRequest&) { return FakeReply{200, description}; });
    svc.on("GET /launcher/manifest.sig", [signature](const FakeRequest&) { return FakeReply{200, signature}; });
    svc.serveBlobs({exe});
  }
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin", "VLX_NO_BROWSER=1", "VLX_SELF_UPDATE=1", "VLX_TEST_SWAP_LIMIT_MS=10000",
            "VLX_DATA_DIR=" + data.string()};
  }
};

uint16_t startLine(Child& c) {
  const std::string line = c.readLine();
  const std::string prefix = "launcher on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "start line: " << line << " stderr: " << c.readAllErr(1s);
    return 0;
  }
  return uint16_t(std::stoi(line.substr(prefix.size())));
}

TEST(RealLauncherSelfUpdate, RestartSwapsToTheNewVersionOnTheSamePort) {
  Orphans orphans;
  Installed in;
  const std::string newExe = withVersion(readText(TAVU_TEST_LAUNCHER_EXE), "3.3.0");
  FakeService svc;
  in.serve(svc, newExe, "3.3.0");
  Child old(in.program.string(), in.env(), {svc.url(), in.key.string()});
  const uint16_t port = startLine(old);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherUpdate"]["ready"] == true; }, 20s))
      << stateJSON(port).dump();
  EXPECT_EQ(stateJSON(port)["launcherVersion"], "3.2.0");
  EXPECT_EQ(stateJSON(port)["launcherUpdate"]["version"], "3.3.0");

  // Refused while the request is not the page's own.
  Call foreign{"POST", "/api/launcher/restart"};
  foreign.headers = {{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}};
  EXPECT_EQ(request(port, foreign).status, 403);

  const Reply restart = postJSON(port, "/api/launcher/restart");
  EXPECT_EQ(restart.status, 200) << restart.body;
  // The old launcher stays until the new one answers, then ends by itself.
  auto code = old.wait(20s);
  ASSERT_TRUE(code.has_value()) << "the old launcher does not end";
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherVersion"] == "3.3.0"; }, 5s));
  const net::Json after = stateJSON(port);
  EXPECT_EQ(after["port"], port);
  EXPECT_EQ(after["launcherUpdate"]["ready"], false);
  EXPECT_EQ(after["launcherUpdate"]["error"], "");
  EXPECT_EQ(readText(in.program), newExe);
  // The new launcher removes the old executable once the old process has ended.
  const fs::path oldFile = in.program.parent_path() / "tavu-launcher.old";
  for (int i = 0; i < 100 && fs::exists(oldFile); i++) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_FALSE(fs::exists(in.program.parent_path() / update::kStagingFolder));
  EXPECT_EQ(readText(in.data / "TAVU" / "launcher.port"), std::to_string(port) + "\n");
  const std::string log = readText(in.data / "TAVU" / "launcher.log");
  EXPECT_NE(log.find("launcher update: 3.3.0 answers; the old launcher ends"), std::string::npos) << log;
}

TEST(RealLauncherSelfUpdate, ANewLauncherThatEndsAtOnceIsRolledBack) {
  Orphans orphans;
  Installed in;
  const std::string broken = "#!/bin/sh\nexit 3\n";
  FakeService svc;
  in.serve(svc, broken, "3.3.0");
  Child old(in.program.string(), in.env(), {svc.url(), in.key.string()});
  const uint16_t port = startLine(old);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherUpdate"]["ready"] == true; }, 20s));
  EXPECT_EQ(postJSON(port, "/api/launcher/restart").status, 200);
  auto code = old.wait(20s);
  ASSERT_TRUE(code.has_value()) << "the supervisor does not end";
  // The old version answers again on the same port, and says what happened.
  ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherUpdate"]["error"] != ""; }, 10s));
  const net::Json after = stateJSON(port);
  EXPECT_EQ(after["launcherVersion"], "3.2.0");
  EXPECT_EQ(after["launcherUpdate"]["error"], std::string(texts::kLauncherUpdateFailed));
  EXPECT_EQ(after["launcherUpdate"]["ready"], false);
  EXPECT_EQ(readText(in.program), in.oldExe);
  EXPECT_FALSE(fs::exists(in.program.parent_path() / "tavu-launcher.old"));
  EXPECT_FALSE(fs::exists(in.program.parent_path() / update::kStagingFolder));
  const std::string log = readText(in.data / "TAVU" / "launcher.log");
  EXPECT_NE(log.find("launcher update: 3.3.0 failed: the new launcher ended with code 3"), std::string::npos) << log;
  // The failed version is not fetched again: the old launcher's check at its start fetches nothing.
  for (int i = 0; i < 100 && svc.count("GET /launcher/manifest.sig") < 2; i++) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(svc.count("GET /launcher/manifest.sig"), 2);
  std::this_thread::sleep_for(300ms);
  const int blobs = svc.count("GET /game/blob/" + sha256Hex(broken));
  EXPECT_EQ(blobs, 1);
}

}  // namespace
}  // namespace tavu

namespace tavu {
namespace {

TEST(RealLauncherSelfUpdate, AnUpdateReadyAtTheEndIsSwappedInAtTheNextStart) {
  Orphans orphans;
  Installed in;
  const std::string newExe = withVersion(readText(TAVU_TEST_LAUNCHER_EXE), "3.3.0");
  FakeService svc;
  in.serve(svc, newExe, "3.3.0");
  {
    Child first(in.program.string(), in.env(), {svc.url(), in.key.string()});
    const uint16_t port = startLine(first);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherUpdate"]["ready"] == true; }, 20s));
    first.kill();  // the player's machine shuts down
  }
  Child next(in.program.string(), in.env(), {svc.url(), in.key.string()});
  // The start line is the new launcher's: the old one swaps before it says where it serves.
  const uint16_t port = startLine(next);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitForState(port, [](const net::Json& j) { return j["launcherVersion"] == "3.3.0"; }, 10s));
  auto code = next.wait(20s);
  ASSERT_TRUE(code.has_value()) << "the old launcher does not end";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(readText(in.program), newExe);
  const fs::path oldFile = in.program.parent_path() / "tavu-launcher.old";
  for (int i = 0; i < 100 && fs::exists(oldFile); i++) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_EQ(stateJSON(port)["launcherVersion"], "3.3.0");
}

}  // namespace
}  // namespace tavu
