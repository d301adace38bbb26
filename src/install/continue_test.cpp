// Continuing a download: what is placed is never fetched again (after a pause, a failed attempt or a
// restart), a pause ends every step at once, a verify never hides what the release still needs, part files
// live under short names of their own, and nothing is placed that the disk does not hold as hashed.
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "common/ecdsa.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "core/manifest.h"
#include "core/state.h"
#include "install/api.h"
#include "install/blob_writer.h"
#include "install/check.h"
#include "install/paths.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/release.h"

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::blobReply;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::Files;
using testing::LauncherFixture;
using testing::eventually;
using testing::pattern;
using testing::post;
using testing::release;
using testing::serve;
using Clock = std::chrono::steady_clock;

Timings steadyTimings() {
  Timings t = testing::fastTimings();
  t.blobStallLimit = Millis(5000);
  return t;
}

bool running(Launcher& l) {
  return l.status.update([](Progress&, Coordination& k) { return k.downloadRunning; });
}

// Blob requests per content hash.
std::map<std::string, int> blobAsks(const FakeService& svc) {
  std::map<std::string, int> n;
  for (const auto& r : svc.requests())
    if (r.target.rfind("/game/blob/", 0) == 0) n[r.target.substr(11)]++;
  return n;
}

const int64_t kMiB = 1 << 20;

// Four files that arrive one after another at 1 MiB/s: two small ones that are placed early, a large one
// that is in transfer when the download stops, and one that has not begun.
Files fourFiles(unsigned seed) {
  return {{"a.bin", pattern(kMiB, seed)},
          {"data/b.bin", pattern(kMiB, seed + 1)},
          {"data/c.bin", pattern(3 * kMiB, seed + 2)},
          {"d.bin", pattern(kMiB, seed + 3)}};
}

// What the install folder holds of `files`, in bytes: the files in place with the right content.
int64_t placedBytes(const fs::path& installDir, const Files& files) {
  int64_t n = 0;
  for (const auto& [path, content] : files)
    if (platform::readFile(targetPath(installDir, path)) == content) n += int64_t(content.size());
  return n;
}

int64_t total(const Files& files) {
  int64_t n = 0;
  for (const auto& f : files) n += int64_t(f.second.size());
  return n;
}

// A download stopped after the two small files are placed, in the ways a player stops one, then
// continued: the bytes sent the second time are no more than what was missing, and no placed file is asked
// for again. The local manifest names the installed release until the end.
TEST(Continue, NeverFetchesAPlacedFileAgain) {
  enum Stop { pause, failure, restart };
  struct Case {
    const char* name;
    Stop stop;
    bool update;  // v1 is installed first, the stopped download updates it to v2
  };
  const Case cases[] = {{"a pause during a fresh install", pause, false},
                        {"a pause during an update", pause, true},
                        {"a failed attempt", failure, false},
                        {"a restart of the launcher after a failed update", restart, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    if (c.update) {
      const Files old = {{"a.bin", "old a"}, {"data/b.bin", "old b"}, {"Game.exe", "MZ old"}};
      serve(svc, release("v1", old), old);
      f.launcher->installer.apiUpdate(post());
      ASSERT_EQ(testing::waitForTask(f.launcher->status).state, "done");
    }
    const Files files = fourFiles(c.update ? 20 : 10);
    const Manifest m = release("v2", files);
    serve(svc, m, files);
    const std::string cSha = m.files[2].sha256;
    if (c.stop != pause) svc.on("GET /game/blob/" + cSha, [](const FakeRequest&) { return FakeReply{503, "busy"}; });
    Launcher* l = f.launcher.get();
    if (c.stop == pause) l->status.throttle().setRate(kMiB);
    l->installer.apiUpdate(post());
    if (c.stop == pause) {
      ASSERT_TRUE(eventually([&] { return l->status.snapshot().done > 2 * kMiB + kMiB / 4; }));
      l->installer.apiPause(post());
      ASSERT_TRUE(eventually([&] { return !running(*l); }));
      EXPECT_EQ(l->status.snapshot().state, "paused");
    } else {
      EXPECT_EQ(testing::waitForTask(l->status).state, "error");
    }
    // The record still names what was installed before: nothing of v2 is committed.
    auto local = localManifest(f.installDir());
    if (c.update) {
      ASSERT_TRUE(local);
      EXPECT_EQ(local->version, "v1");
    } else {
      EXPECT_FALSE(local);
    }
    const int64_t placed = placedBytes(f.installDir(), files);
    EXPECT_GE(placed, 2 * kMiB);
    if (c.stop == restart) {
      Config config = l->config;
      f.launcher.reset();
      f.launcher = std::make_unique<Launcher>(std::move(config), f.tree);
      l = f.launcher.get();
    }
    serve(svc, m, files);
    l->status.throttle().setRate(0);
    const auto asksBefore = blobAsks(svc);
    const int64_t servedBefore = svc.bytesServed();
    // The check already counts only what is missing.
    l->installer.apiCheck(post());
    EXPECT_EQ(l->status.snapshot().needBytes, total(files) - placed);
    l->installer.apiUpdate(post());
    Progress p = testing::waitForTask(l->status);
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(placedBytes(f.installDir(), files), total(files));
    // Besides the manifest, fetched by the check and again by the download.
    EXPECT_LE(svc.bytesServed() - servedBefore, total(files) - placed + 2 * int64_t(manifestJSON(m).size()));
    auto asks = blobAsks(svc);
    EXPECT_EQ(asks[m.files[0].sha256], asksBefore.count(m.files[0].sha256) ? asksBefore.at(m.files[0].sha256) : 0);
    EXPECT_EQ(asks[m.files[1].sha256], asksBefore.count(m.files[1].sha256) ? asksBefore.at(m.files[1].sha256) : 0);
    local = localManifest(f.installDir());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->version, "v2");
    // Done: nothing of the download's own is left behind.
    EXPECT_FALSE(fs::exists(f.installDir() / std::string(kStagingFolder)));
  }
}

// A record of placed files counts only for the release it was made for, and only while the file on disk
// still has the recorded size.
TEST(Continue, APlacedFileCountsOnlyForItsReleaseAndWhileItsSizeHolds) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
  Launcher& l = *f.launcher;
  const Files files = fourFiles(30);
  const Manifest m = release("v2", files);
  serve(svc, m, files);
  svc.on("GET /game/blob/" + m.files[2].sha256, [](const FakeRequest&) { return FakeReply{503, "busy"}; });
  l.installer.apiUpdate(post());
  ASSERT_EQ(testing::waitForTask(l.status).state, "error");
  ASSERT_EQ(placedBytes(f.installDir(), files), 2 * kMiB);

  // Another release with the same files: the record does not count for it.
  Manifest other = m;
  other.version = "v3";
  EXPECT_EQ(needed(f.installDir(), other).bytes, total(files));
  EXPECT_EQ(needed(f.installDir(), m).bytes, total(files) - 2 * kMiB);
  // A recorded file whose size changed is needed again.
  std::ofstream(targetPath(f.installDir(), "a.bin"), std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(needed(f.installDir(), m).bytes, total(files) - kMiB);
}

// A pause ends every step of the download at once — a manifest or signature that never comes, the waits
// between attempts, a transfer — and never holds the request that asked for it.
TEST(Continue, APauseEndsEveryStepAtOnce) {
  std::string privatePem, publicPem, error;
  ASSERT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
  const Files files = {{"Game.exe", "MZ"}, {"data/big.bin", pattern(3 * kMiB, 40)}};
  const Manifest m = release("v1", files);
  const std::string text = manifestJSON(m);
  std::string signature;
  ASSERT_TRUE(ecdsa::sign(privatePem, text, signature, error)) << error;
  const FakeReply stalled{200, std::string(64, ' '), "application/json", 4096, 64, true};

  struct Case {
    const char* name;
    bool signedRelease;
    std::function<void(FakeService&)> setup;
  };
  const Case cases[] = {
      {"a manifest whose body never ends", false,
       [&](FakeService& svc) { svc.on("GET /game/manifest.json", [&](const FakeRequest&) { return stalled; }); }},
      {"a manifest whose reply never begins", false,
       [&](FakeService& svc) {
         svc.on("GET /game/manifest.json", [](const FakeRequest&) {
           FakeReply r{200, "{}", "application/json"};
           r.delay = Millis(4000);
           return r;
         });
       }},
      {"the wait after a failed manifest attempt", false,
       [&](FakeService& svc) { svc.on("GET /game/manifest.json", [](const FakeRequest&) { return FakeReply{503, "x"}; }); }},
      {"a signature that never ends", true,
       [&](FakeService& svc) { svc.on("GET /game/manifest.sig", [&](const FakeRequest&) { return stalled; }); }},
      {"the wait after a failed blob attempt", false,
       [&](FakeService& svc) {
         svc.on("GET /game/blob/" + m.files[1].sha256, [](const FakeRequest&) { return FakeReply{503, "x"}; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    Timings t = steadyTimings();
    t.manifestRequestLimit = Millis(20000);
    t.manifestWaits = {Millis(20000), Millis(20000), Millis(20000), Millis(20000)};
    t.blobWaits = {Millis(20000), Millis(20000), Millis(20000), Millis(20000), Millis(20000)};
    LauncherFixture f(svc.url(), t, 47299, c.signedRelease ? publicPem : std::string());
    Launcher& l = *f.launcher;
    svc.on("GET /game/manifest.json", [text](const FakeRequest&) { return FakeReply{200, text, "application/json"}; });
    svc.on("GET /game/manifest.sig", [signature](const FakeRequest&) { return FakeReply{200, signature}; });
    svc.serveBlobs({files[0].second, files[1].second});
    c.setup(svc);
    l.installer.apiUpdate(post());
    std::this_thread::sleep_for(Millis(300));  // the step has begun
    ASSERT_TRUE(running(l));
    // Several clicks at once: each answers within a second, and shows the pause.
    const auto start = Clock::now();
    std::vector<std::thread> clicks;
    std::atomic<int> paused{0};
    for (int i = 0; i < 4; i++)
      clicks.emplace_back([&] {
        if (l.installer.apiPause(post()).body.find("\"state\":\"paused\"") != std::string::npos) paused++;
      });
    for (auto& th : clicks) th.join();
    EXPECT_LT(Clock::now() - start, Millis(1500));
    EXPECT_EQ(paused, 4);
    EXPECT_TRUE(eventually([&] { return !running(l); }, Millis(1500)));
    EXPECT_EQ(l.status.snapshot().state, "paused") << l.status.snapshot().error;
  }
}

// After a stopped download, a verify reports the damaged files — of the installed release and of those the
// stopped download placed — and everything the release still needs.
TEST(Continue, AVerifyNeverHidesWhatTheReleaseStillNeeds) {
  struct Case {
    const char* name;
    bool update, pause;
  };
  const Case cases[] = {{"a paused update", true, true},
                        {"a failed update", true, false},
                        {"a paused fresh install", false, true},
                        {"a failed fresh install", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    Launcher& l = *f.launcher;
    const Files old = {{"Game.exe", "MZ old"}, {"keep.bin", "kept"}};
    if (c.update) {
      serve(svc, release("v1", old), old);
      l.installer.apiUpdate(post());
      ASSERT_EQ(testing::waitForTask(l.status).state, "done");
    }
    Files files = fourFiles(50);
    files.push_back(old[1]);
    const Manifest m = release("v2", files);
    serve(svc, m, files);
    if (c.pause) {
      l.status.throttle().setRate(kMiB);
      l.installer.apiUpdate(post());
      ASSERT_TRUE(eventually([&] { return l.status.snapshot().done > 2 * kMiB + kMiB / 4; }));
      l.installer.apiPause(post());
      ASSERT_TRUE(eventually([&] { return !running(l); }));
      l.status.throttle().setRate(0);
    } else {
      svc.on("GET /game/blob/" + m.files[2].sha256, [](const FakeRequest&) { return FakeReply{503, "busy"}; });
      l.installer.apiUpdate(post());
      ASSERT_EQ(testing::waitForTask(l.status).state, "error");
      serve(svc, m, files);
    }
    if (c.update) std::ofstream(targetPath(f.installDir(), "keep.bin"), std::ios::binary) << "KEPT";  // damaged
    {
      // A file the stopped download placed, damaged since: one byte flipped, the size unchanged.
      std::fstream flip(targetPath(f.installDir(), "a.bin"), std::ios::in | std::ios::out | std::ios::binary);
      flip.seekp(1000);
      flip.put(char(files[0].second[1000] ^ 1));
    }
    const int64_t missing = total(files) - placedBytes(f.installDir(), files);
    ASSERT_GT(missing, 0);

    auto reply = l.installer.apiVerify(post());
    Progress p = testing::waitForTask(l.status);
    ASSERT_NE(p.state, "verifying");
    EXPECT_NE(p.state, "error") << p.error;
    EXPECT_EQ(p.needBytes, missing);
    EXPECT_GT(p.needFiles, 0);
    // And the update then brings exactly that.
    l.installer.apiUpdate(post());
    p = testing::waitForTask(l.status);
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(placedBytes(f.installDir(), files), total(files));
  }
}

// Part files have short names of their own in a staging folder: a file whose name is near the system's
// 255-byte limit installs, resumes and is cleaned up like any other; a release may name neither a part
// file nor the staging folder.
TEST(Continue, PartFilesHaveShortNamesOfTheirOwn) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const std::string longName = "data/" + std::string(251, 'n') + ".bin";  // 255 bytes
  const Files files = {{"Game.exe", "MZ"}, {longName, pattern(3 * kMiB, 60)}};
  const Manifest m = release("v1", files);
  serve(svc, m, files);
  // A part file of an earlier attempt: the first half of the long-named file.
  const fs::path part = partPath(f.installDir(), m.files[1]);
  EXPECT_EQ(part.parent_path(), f.installDir() / std::string(kStagingFolder));
  EXPECT_LE(part.filename().string().size(), 100u);
  fs::create_directories(part.parent_path());
  std::ofstream(part, std::ios::binary) << files[1].second.substr(0, kMiB);
  l.installer.apiUpdate(post());
  Progress p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(platform::readFile(targetPath(f.installDir(), longName)), files[1].second);
  int asked = 0;
  for (const auto& r : svc.requests())
    if (r.target == "/game/blob/" + m.files[1].sha256) {
      asked++;
      EXPECT_EQ(r.headers.count("range") ? r.headers.at("range") : "-", "bytes=" + std::to_string(kMiB) + "-");
    }
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(part.parent_path()));

  for (const char* path : {".tavu-staging/x.bin", ".TAVU-STAGING/journal", "a/b.part", ".tavu-staging", ".manifest.json",
                           "Config.json", ".TAVU-folder.lock", ".Tavu-Chunks/ab.list", "data/X.PART"}) {
    SCOPED_TRACE(path);
    Manifest bad = release("v2", {{"Game.exe", "MZ"}, {path, "x"}});
    EXPECT_EQ(checkRelease(bad).kind(), ErrorKind::unsafePath);
  }
  EXPECT_TRUE(unsafePath(".tavu-staging/a"));
  EXPECT_TRUE(unsafePath(".Tavu-Staging"));
  EXPECT_FALSE(unsafePath("data/.tavu-staging"));
}

// A part file that changes on the disk while it is continued (another program cuts it short) is never
// placed: what is placed is what the disk holds, hashed.
TEST(Continue, APartFileCutShortUnderTheTransferIsNeverPlaced) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const std::string big = pattern(3 * kMiB, 70);
  const Files files = {{"Game.exe", "MZ"}, {"data/big.bin", big}};
  const Manifest m = release("v1", files);
  serve(svc, m, files);
  const fs::path part = partPath(f.installDir(), m.files[1]);
  fs::create_directories(part.parent_path());
  std::ofstream(part, std::ios::binary) << big.substr(0, 2 * kMiB);
  std::atomic<bool> cut{false};
  svc.on("GET /game/blob/" + m.files[1].sha256, [&, part](const FakeRequest& r) {
    // The launcher has taken in the part file's bytes; now it shrinks under it.
    if (!cut.exchange(true)) fs::resize_file(part, kMiB);
    return blobReply(r, big);
  });
  l.installer.apiUpdate(post());
  Progress p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_TRUE(platform::readFile(targetPath(f.installDir(), "data/big.bin")) == big);
}

// A reply that has sent every byte of its blob but never ends (it declared more, or holds the connection):
// the bytes decide at once, instead of the stall limit. Right bytes: done; wrong ones: the hash fails.
TEST(Continue, AReplyThatBringsEveryByteButNeverEndsIsJudgedByItsBytes) {
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "the right bytes" : "wrong bytes");
    FakeService svc;
    Timings t = steadyTimings();
    t.blobStallLimit = Millis(30000);
    LauncherFixture f(svc.url(), t);
    Launcher& l = *f.launcher;
    const std::string content = pattern(3 * kMiB, 80);
    const Files files = {{"Game.exe", "MZ"}, {"data/big.bin", content}};
    const Manifest m = release("v1", files);
    serve(svc, m, files);
    FakeReply held{200, right ? content : pattern(3 * kMiB, 81)};
    held.contentLength = int64_t(content.size()) + 100;
    held.sendBytes = int64_t(content.size());
    held.stallAfterSend = true;
    svc.sequence("GET /game/blob/" + m.files[1].sha256, {held, FakeReply{200, content}});
    const auto start = Clock::now();
    l.installer.apiUpdate(post());
    Progress p = testing::waitForTask(l.status, std::chrono::seconds(15));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(platform::readFile(targetPath(f.installDir(), "data/big.bin")), content);
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[1].sha256), right ? 1 : 2);
  }
}

}  // namespace
}  // namespace tavu::install
