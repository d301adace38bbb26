// The install engine under conditions a real machine and a hostile service create: requests at once,
// error replies that never end, manifests that lie, links planted in the install folder, started programs
// that would inherit the launcher's sockets.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "core/manifest.h"
#include "install/api.h"
#include "install/blob_writer.h"
#include "install/check.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/release.h"

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::LauncherFixture;
using testing::Files;

using testing::release;
using testing::serve;

net::Request post() {
  net::Request r;
  r.method = "POST";
  return r;
}

using testing::slurp;
using testing::writeFile;

int blobRequests(FakeService& svc, const Manifest& m) {
  int n = 0;
  for (const auto& f : m.files) n += svc.count("GET /game/blob/" + f.sha256);
  return n;
}

TEST(Faults, AnUninstallAndADownloadNeverInterleave) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  Files files{{"Game.exe", "game"}, {"data/a.bin", "aaaa"}};
  Manifest m = release("v1", files);
  serve(svc, m, files);

  // While an uninstall runs, an update starts nothing and a second uninstall is refused.
  l.status.update([](Progress&, Coordination& k) { k.uninstalling = true; });
  auto reply = l.installer.apiUpdate(post());
  EXPECT_EQ(reply.body.find("\"state\":\"downloading\""), std::string::npos) << reply.body;
  EXPECT_EQ(l.installer.apiUninstall(post()).status, 409);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 0);
  l.status.update([](Progress&, Coordination& k) { k.uninstalling = false; });

  // An uninstall of a large install with updates sent meanwhile: whatever order they take, an install
  // that ends "done" holds every file of the release, and no two downloads ever overlap.
  for (int i = 0; i < 3000; i++) writeFile(f.installDir() / "old" / (std::to_string(i) + ".bin"), "x");
  std::thread uninstall([&] { l.installer.apiUninstall(post()); });
  for (int i = 0; i < 20; i++) {
    // Once a download has ended, a further update would rightly start another one: the updates stop.
    if (l.status.snapshot().state == "done") break;
    l.installer.apiUpdate(post());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  uninstall.join();
  Progress p = testing::waitForTask(l.status);
  if (p.state == "done") {
    for (const auto& [path, content] : files) EXPECT_EQ(slurp(f.installDir() / path), content) << path;
    EXPECT_EQ(svc.count("GET /game/manifest.json"), 1);  // one download: one check
  }
  EXPECT_LE(blobRequests(svc, m), 2);
}

TEST(Faults, OfOverlappingChecksTheLastStartedReports) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  std::string good = manifestJSON(release("v2", {}));
  // The first request fails slowly; the second (the later check's) succeeds; the first check's retries
  // then fail, and it ends after the second.
  std::atomic<int> calls{0};
  svc.on("GET /game/manifest.json", [&](const FakeRequest&) {
    int n = ++calls;
    if (n == 2) return FakeReply{200, good, "application/json"};
    FakeReply r{503, "down"};
    if (n == 1) r.delay = std::chrono::milliseconds(300);
    return r;
  });
  std::thread first([&] { l.installer.apiCheck(post()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  l.installer.apiCheck(post());
  first.join();
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.state, "idle") << p.error;
  EXPECT_EQ(p.remoteVersion, "v2");
  EXPECT_GE(calls.load(), 5);
}

TEST(Faults, AnErrorReplyIsNotReadAndEndsTheAttemptAtOnce) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  Files files{{"Game.exe", std::string(1000, 'g')}};
  Manifest m = release("v1", files);
  serve(svc, m, files);
  // A 500 whose body starts and then never ends: each attempt ends at its status, not at the stall limit.
  FakeReply endless{500, std::string(1000, 'e')};
  endless.sendBytes = 1;
  endless.stallAfterSend = true;
  svc.on("GET /game/blob/" + m.files[0].sha256, [endless](const FakeRequest&) { return endless; });
  l.installer.apiUpdate(post());
  Progress p = testing::waitForTask(l.status);
  EXPECT_EQ(p.state, "error");
  EXPECT_EQ(p.error, "ההורדה של Game.exe נכשלה: HTTP 500");
  EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 5);
  // The log file has the failure with its technical detail, for support.
  std::string log = slurp(l.log.path());
  EXPECT_NE(log.find("download: start"), std::string::npos) << log;
  EXPECT_NE(log.find("download: failed after 0 of 1000 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("http [Game.exe]: HTTP 500"), std::string::npos) << log;
}

TEST(Faults, ManifestRepliesThatMustNotBeDecodedOrRetried) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Manifest m;
  const std::string url = svc.url() + "/game/manifest.json";
  auto get = [&] { return getJSON(f.launcher->http, f.launcher->config.timings, url, m); };

  // An error reply larger than the manifest limit is an error reply, retried, never a manifest.
  svc.sequence("GET /game/manifest.json", {FakeReply{500, std::string(9 << 20, '{')}});
  Error e = get();
  EXPECT_EQ(e.kind(), ErrorKind::httpStatus);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 4);

  // A manifest cut short by the connection: final, not retried.
  FakeReply cut{200, manifestJSON(release("v1", {{"a", "b"}}))};
  cut.sendBytes = 10;
  cut.dropAfterSend = true;
  svc.sequence("GET /game/manifest.json", {cut});
  e = get();
  EXPECT_EQ(e.kind(), ErrorKind::badManifest);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 5);
}

TEST(Faults, ManifestsThatLieAreRefusedWholeBeforeAnyDownload) {
  const std::string h = sha256Hex("x");
  auto entry = [&](const std::string& path, int64_t size) {
    return "{\"path\":\"" + path + "\",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + h + "\"}";
  };
  auto manifest = [](const std::string& version, const std::vector<std::string>& entries) {
    std::string files;
    for (const auto& e : entries) files += (files.empty() ? "" : ",") + e;
    return "{\"version\":\"" + version + "\",\"files\":[" + files + "],\"total\":0}";
  };
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;
  } cases[] = {
      {"negative size", manifest("v1", {entry("Game.exe", -5)}), "רשימת הקבצים בשרת אינה תקינה: Game.exe"},
      {"sizes past 2^63",
       manifest("v1", {entry("a.bin", INT64_MAX - 1), entry("b.bin", 5)}),
       "רשימת הקבצים בשרת אינה תקינה: b.bin"},
      {"8 MiB version", manifest(std::string(129, 'v'), {entry("Game.exe", 1)}), "רשימת הקבצים בשרת אינה תקינה"},
      {"the local manifest", manifest("v1", {entry(".manifest.json", 1)}), "קובץ לא חוקי ברשימת הקבצים"},
      {"the game's config", manifest("v1", {entry("Config.json", 1)}), "קובץ לא חוקי ברשימת הקבצים"},
      {"a part file", manifest("v1", {entry("data/x.PART", 1)}), "קובץ לא חוקי ברשימת הקבצים"},
      {"one file on Windows", manifest("v1", {entry("Data/a.txt", 1), entry("data/A.txt", 1)}),
       "קובץ לא חוקי ברשימת הקבצים"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    svc.on("GET /game/manifest.json", [m = c.manifest](const FakeRequest&) { return FakeReply{200, m}; });
    svc.serveBlobs({"x"});
    f.launcher->installer.apiCheck(post());
    Progress p = f.launcher->status.snapshot();
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.remoteVersion, "");  // nothing of it is stored, however long its version
    f.launcher->installer.apiUpdate(post());
    p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(svc.count("GET /game/blob/" + h), 0);
  }
}

TEST(Faults, ASizeLargerThanTheBlobWithAMatchingHashIsNeverDone) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Manifest m = release("v1", {{"Game.exe", "game"}});
  m.files[0].size = 10;  // the hash is the blob's; the size is not
  m.total = 10;
  serve(svc, m, {{"Game.exe", "game"}});
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  EXPECT_EQ(p.state, "error");
  EXPECT_EQ(p.error, "ההורדה של Game.exe נכשלה: גודל קובץ שגוי");
  EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
}

TEST(Faults, LinksPlantedInTheInstallFolderAreNeverFollowed) {
  // A folder of the release that is a link to a folder outside: refused, nothing written outside.
  {
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path outside = f.root / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, f.installDir() / "sub");
    Files files{{"Game.exe", "game"}, {"sub/evil.bin", "evil"}};
    serve(svc, release("v1", files), files);
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, "קובץ לא חוקי ברשימת הקבצים");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
  }
  // A part file that is a link to a file outside: the link goes, the outside file stays as it was.
  {
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path victim = f.root / "victim.txt";
    writeFile(victim, "precious");
    Files files{{"Game.exe", "game"}, {"pwn.bin", "overwritten?"}};
    const fs::path part = partPath(f.installDir(), release("v1", files).files[1]);
    fs::create_directories(part.parent_path());
    fs::create_symlink(victim, part);
    serve(svc, release("v1", files), files);
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(f.installDir() / "pwn.bin"));
    EXPECT_EQ(slurp(f.installDir() / "pwn.bin"), "overwritten?");
  }
  // The staging folder itself a link to a folder outside: the link goes, nothing is written outside.
  {
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path outside = f.root / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, f.installDir() / ".tavu-staging");
    Files files{{"Game.exe", "game"}, {"data/a.bin", std::string(3 << 20, 'a')}};
    serve(svc, release("v1", files), files);
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "done") << p.error;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(slurp(f.installDir() / "data" / "a.bin"), files[1].second);
  }
}

TEST(Faults, TheGameGetsOnlyItsStandardStreams) {
  LauncherFixture f("https://service.example");
  // Sockets the launcher holds (a listener and a connection), as a running launcher does.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The stand-in game lists what its descriptors point at; the shell's own copy of the script is left out.
  writeFile(f.installDir() / "Game.exe",
            "#!/bin/sh\nfor d in /proc/$$/fd/*; do readlink \"$d\"; done | grep -v Game.exe > fds.txt\n");
  auto reply = f.launcher->installer.apiPlay(post());
  ASSERT_EQ(reply.status, 204) << reply.body;
  f.launcher->tasks.waitAll();
  ::close(listener);
  std::string fds = slurp(f.installDir() / "fds.txt");
  EXPECT_EQ(fds, "/dev/null\n/dev/null\n/dev/null\n");
}

}  // namespace
}  // namespace tavu::install
