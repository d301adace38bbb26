// What the player sees of a download: "done" is the bytes on the disk and never goes down within one
// download (through a pause, a failed transfer, a restart of the launcher), "speed" is the rate of the
// last seconds, "file" names the largest file in flight; a download carries on by itself after an
// outage and after a restart, and stops for good only for a reason that waiting cannot cure.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ecdsa.h"
#include "core/state.h"
#include "core/texts.h"
#include "platform/file_fault.h"
#include "install/api.h"
#include "install/blob_writer.h"
#include "install/download.h"
#include "install/paths.h"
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
using testing::Files;
using testing::LauncherFixture;
using testing::eventually;
using testing::pattern;
using testing::post;
using testing::release;
using testing::serve;
using Clock = std::chrono::steady_clock;

const int64_t kMiB = 1 << 20;

Timings steadyTimings() {
  Timings t = testing::fastTimings();
  t.blobStallLimit = Millis(5000);
  t.reconnectWaits = {Millis(20), Millis(40)};
  return t;
}

bool running(Launcher& l) {
  return l.status.update([](Progress&, Coordination& k) { return k.downloadRunning; });
}

int64_t total(const Files& files) {
  int64_t n = 0;
  for (const auto& f : files) n += int64_t(f.second.size());
  return n;
}

// The bytes of `files` on the disk: files in place with their content, and what their part files hold.
int64_t bytesOnDisk(const fs::path& installDir, const Manifest& m, const Files& files) {
  int64_t n = 0;
  for (size_t i = 0; i < files.size(); i++) {
    if (platform::readFile(targetPath(installDir, files[i].first)) == files[i].second) {
      n += int64_t(files[i].second.size());
      continue;
    }
    std::error_code ec;
    auto size = fs::file_size(partPath(installDir, m.files[i]), ec);
    if (!ec) n += int64_t(size);
  }
  return n;
}

// Samples the status record every few milliseconds on a thread of its own, for as long as it lives.
class Sampler {
 public:
  explicit Sampler(const Status*& status) : status_(status), thread_([this] { run(); }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Progress> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  void run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        if (status_) samples_.push_back(status_->snapshot());
      }
      std::this_thread::sleep_for(Millis(3));
    }
  }
  const Status*& status_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Progress> samples_;
  std::thread thread_;
};

// Of the samples that show the download's size, "done" never goes down and "total" never changes.
void expectNeverDown(const std::vector<Progress>& samples, int64_t whole) {
  int64_t last = 0;
  size_t sized = 0;
  for (const auto& p : samples) {
    if (p.total == 0) continue;
    sized++;
    EXPECT_EQ(p.total, whole) << "state " << p.state;
    EXPECT_GE(p.done, last) << "state " << p.state << ", sample " << sized;
    if (p.done < last) return;
    last = p.done;
  }
  EXPECT_GT(sized, 10u);
}

// One download stopped in the ways a player meets, then continued: "done" is the bytes on the disk at
// every step — right after the stop, and again as soon as the continued download knows its size — and
// never goes down; "total" stays the size of the whole download.
TEST(HonestProgress, DoneIsTheBytesOnTheDiskAndNeverGoesDown) {
  enum Stop { pause, brokenTransfer, restart };
  const struct {
    const char* name;
    Stop stop;
  } cases[] = {{"a pause", pause}, {"a transfer that breaks off", brokenTransfer}, {"a restart of the launcher", restart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    const Files files = {{"a.bin", pattern(kMiB, 1)},
                         {"data/b.bin", pattern(kMiB, 2)},
                         {"data/c.bin", pattern(3 * kMiB, 3)},
                         {"d.bin", pattern(kMiB, 4)}};
    const Manifest m = release("v1", files);
    serve(svc, m, files);
    if (c.stop == brokenTransfer) {
      // The large file's first transfer breaks off after 1 MiB; the next ones serve it whole.
      const std::string content = files[2].second;
      auto first = std::make_shared<std::atomic<bool>>(true);
      svc.on("GET /game/blob/" + m.files[2].sha256, [content, first](const FakeRequest& r) {
        FakeReply reply = testing::blobReply(r, content);
        if (first->exchange(false)) {
          reply.sendBytes = kMiB;
          reply.dropAfterSend = true;
        }
        return reply;
      });
    }
    const Status* watched = &f.launcher->status;
    Sampler sampler(watched);
    f.launcher->status.throttle().setRate(2 * kMiB);
    f.launcher->installer.apiUpdate(post());
    if (c.stop != brokenTransfer) {
      ASSERT_TRUE(eventually([&] { return f.launcher->status.snapshot().done > 3 * kMiB; }));
      if (c.stop == pause) {
        f.launcher->installer.apiPause(post());
      } else {
        // The process ends: the download stops where it is, as it would when killed.
        f.launcher->status.halt() = true;
      }
      ASSERT_TRUE(eventually([&] { return !running(*f.launcher); }));
      const int64_t onDisk = bytesOnDisk(f.installDir(), m, files);
      EXPECT_GT(onDisk, 3 * kMiB);
      if (c.stop == pause) {
        EXPECT_EQ(f.launcher->status.snapshot().done, onDisk);
        EXPECT_EQ(f.launcher->status.snapshot().total, total(files));
      }
      if (c.stop == restart) {
        watched = nullptr;
        Config config = f.launcher->config;
        f.launcher.reset();
        f.launcher = std::make_unique<Launcher>(std::move(config), f.tree);
        f.launcher->status.throttle().setRate(2 * kMiB);
        watched = &f.launcher->status;
      }
      f.launcher->installer.apiUpdate(post());
      ASSERT_TRUE(eventually([&] { return f.launcher->status.snapshot().total > 0; }));
      Progress first = f.launcher->status.snapshot();
      EXPECT_EQ(first.total, total(files));
      EXPECT_GE(first.done, onDisk);
    }
    f.launcher->status.throttle().setRate(0);
    Progress end = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(end.state, "done") << end.error;
    EXPECT_EQ(end.done, total(files));
    EXPECT_EQ(end.total, total(files));
    expectNeverDown(sampler.samples(), total(files));
  }
}

// The speed is the rate of the last seconds: bytes that a part file already held are no speed, a limit
// shows as the limit, and a transfer that stands still shows no speed after a few seconds.
TEST(HonestProgress, SpeedIsTheRateOfTheLastSeconds) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
  const Files files = {{"big.bin", pattern(12 * kMiB, 9)}};
  const Manifest m = release("v1", files);
  serve(svc, m, files);
  // 6 MiB of the file came before, in a paused download.
  std::string ignored;
  ASSERT_TRUE(platform::makeFolders(partPath(f.installDir(), m.files[0]).parent_path(), ignored));
  std::ofstream(partPath(f.installDir(), m.files[0]), std::ios::binary) << files[0].second.substr(0, 6 * kMiB);
  Launcher& l = *f.launcher;
  l.status.throttle().setRate(kMiB / 2);
  l.installer.apiUpdate(post());
  std::this_thread::sleep_for(Millis(2000));
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.state, "downloading");
  EXPECT_GT(p.done, 6 * kMiB);
  EXPECT_GT(p.speed, 0.3 * kMiB);
  EXPECT_LE(p.speed, 0.5 * kMiB) << "never above the limit";
  l.installer.apiPause(post());
  ASSERT_TRUE(eventually([&] { return !running(l); }));

  // The rest stops coming after one more MiB: once the window has passed, the speed is 0.
  const std::string content = files[0].second;
  svc.on("GET /game/blob/" + m.files[0].sha256, [content](const FakeRequest& r) {
    FakeReply reply = testing::blobReply(r, content);
    reply.sendBytes = kMiB;
    reply.stallAfterSend = true;
    return reply;
  });
  l.status.throttle().setRate(0);
  l.installer.apiUpdate(post());
  ASSERT_TRUE(eventually([&] { return l.status.snapshot().speed > 0; }))
      << l.status.snapshot().state << " " << l.status.snapshot().done << " " << l.status.snapshot().error;
  std::this_thread::sleep_for(kSpeedWindow + Millis(600));
  p = l.status.snapshot();
  EXPECT_EQ(p.state, "downloading");
  EXPECT_EQ(p.speed, 0);
  l.installer.apiPause(post());
  ASSERT_TRUE(eventually([&] { return !running(l); }));
}

// With several transfers at once, "file" names the largest file in flight and "inFlight" counts them.
TEST(HonestProgress, TheLineNamesTheLargestFileInFlight) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 4);
  const Files files = {{"data/big.bin", pattern(6 * kMiB, 11)},
                       {"b.bin", pattern(kMiB, 12)},
                       {"c.bin", pattern(kMiB, 13)},
                       {"web/index.html", pattern(kMiB, 14)}};
  serve(svc, release("v1", files), files);
  Launcher& l = *f.launcher;
  l.status.throttle().setRate(kMiB);
  l.installer.apiUpdate(post());
  ASSERT_TRUE(eventually([&] { return l.status.snapshot().done > kMiB / 2; }));
  std::this_thread::sleep_for(Millis(200));
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.file, "data/big.bin");
  EXPECT_EQ(p.inFlight, 4);
  l.installer.apiPause(post());
  ASSERT_TRUE(eventually([&] { return !running(l); }));
  EXPECT_EQ(l.status.snapshot().inFlight, 0);
}

// An outage during a download: the state says so ("offline") while the download waits for the service,
// and the download carries on by itself once the service is back, keeping what it had.
TEST(CarriesOn, AfterAnOutageTheDownloadContinuesByItself) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
  const Files files = {{"a.bin", pattern(kMiB, 21)}, {"data/b.bin", pattern(2 * kMiB, 22)}};
  const Manifest m = release("v1", files);
  serve(svc, m, files);
  // The second file: half of it, then the service is gone for 12 requests (5 attempts and more), then back.
  const std::string content = files[1].second;
  auto asks = std::make_shared<std::atomic<int>>(0);
  svc.on("GET /game/blob/" + m.files[1].sha256, [content, asks](const FakeRequest& r) {
    int n = (*asks)++;
    if (n == 0) {
      FakeReply reply = testing::blobReply(r, content);
      reply.sendBytes = kMiB;
      reply.dropAfterSend = true;
      return reply;
    }
    if (n <= 12) return FakeReply{502, "bad gateway"};
    return testing::blobReply(r, content);
  });
  const Status* watched = &f.launcher->status;
  Sampler sampler(watched);
  f.launcher->installer.apiUpdate(post());
  Progress end = testing::waitForTask(f.launcher->status, std::chrono::seconds(30));
  ASSERT_EQ(end.state, "done") << end.error;
  EXPECT_FALSE(end.offline);
  bool offlineSeen = false;
  for (const auto& p : sampler.samples()) offlineSeen |= p.offline && p.state == "downloading";
  EXPECT_TRUE(offlineSeen);
  expectNeverDown(sampler.samples(), total(files));
  // The half that came before the outage was not fetched again.
  auto reqs = svc.requests();
  std::string lastRange;
  for (const auto& r : reqs)
    if (r.target == "/game/blob/" + m.files[1].sha256 && r.headers.count("range")) lastRange = r.headers.at("range");
  EXPECT_EQ(lastRange, "bytes=" + std::to_string(kMiB) + "-");
}

// What waiting cannot cure ends the download for good: a refusal, a file that is not what the release
// says, a full disk, a release whose signature is not the owner's.
TEST(CarriesOn, NeverAfterARefusalAFullDiskOrABadSignature) {
  std::string privatePem, publicPem, error;
  ASSERT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
  const Files files = {{"a.bin", pattern(kMiB, 31)}};
  struct Case {
    const char* name;
    std::function<void(FakeService&, const Manifest&)> setup;
    bool signedRelease;
    const char* kind;
  };
  const Case cases[] = {
      {"a refusal", [](FakeService& svc, const Manifest& m) {
         svc.on("GET /game/blob/" + m.files[0].sha256, [](const FakeRequest&) { return FakeReply{403, "no"}; });
       }, false, ""},
      {"other bytes than the release says", [](FakeService& svc, const Manifest& m) {
         svc.on("GET /game/blob/" + m.files[0].sha256,
                [](const FakeRequest&) { return FakeReply{200, std::string(kMiB, 'x')}; });
       }, false, ""},
      {"a full disk", [](FakeService& svc, const Manifest&) {
         Manifest huge = release("v1", {{"a.bin", "x"}});
         huge.files[0].size = int64_t(1) << 60;
         huge.total = huge.files[0].size;
         std::string json = manifestJSON(huge);
         svc.on("GET /game/manifest.json", [json](const FakeRequest&) { return FakeReply{200, json, "application/json"}; });
       }, false, "diskFull"},
      {"a bad signature", [](FakeService& svc, const Manifest&) {
         svc.on("GET /game/manifest.sig", [](const FakeRequest&) { return FakeReply{200, "MEUCIQ=="}; });
       }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, c.signedRelease ? publicPem : std::string(), 1);
    const Manifest m = release("v1", files);
    serve(svc, m, files);
    c.setup(svc, m);
    f.launcher->installer.apiUpdate(post());
    Progress end = testing::waitForTask(f.launcher->status, std::chrono::seconds(10));
    EXPECT_EQ(end.state, "error");
    EXPECT_FALSE(end.offline);
    EXPECT_EQ(end.errorKind, c.kind);
    // Nothing is waiting to start it again.
    std::this_thread::sleep_for(Millis(200));
    EXPECT_EQ(f.launcher->status.snapshot().state, "error");
  }
}

// A download that was running when the launcher ended continues when it starts again, unless the player
// paused it; a finished download leaves nothing to continue.
TEST(CarriesOn, ARestartedLauncherContinuesARunningDownloadUnlessPaused) {
  const Files files = {{"a.bin", pattern(kMiB, 41)}, {"data/b.bin", pattern(3 * kMiB, 42)}};
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    serve(svc, release("v1", files), files);
    f.launcher->status.throttle().setRate(2 * kMiB);
    f.launcher->installer.apiUpdate(post());
    ASSERT_TRUE(eventually([&] { return f.launcher->status.snapshot().done > kMiB + kMiB / 2; }));
    if (paused) f.launcher->installer.apiPause(post());
    else f.launcher->status.halt() = true;  // the process ends where it is
    ASSERT_TRUE(eventually([&] { return !running(*f.launcher); }));
    Config config = f.launcher->config;
    f.launcher.reset();
    f.launcher = std::make_unique<Launcher>(std::move(config), f.tree);
    f.launcher->installer.resumeInterrupted();
    if (paused) {
      std::this_thread::sleep_for(Millis(300));
      EXPECT_EQ(f.launcher->status.snapshot().state, "idle");
      EXPECT_EQ(svc.count("GET /game/manifest.json"), 1);
      continue;
    }
    EXPECT_EQ(f.launcher->status.snapshot().state, "downloading");
    Progress end = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(end.state, "done") << end.error;
    // Done: a later start has nothing to continue.
    config = f.launcher->config;
    f.launcher.reset();
    f.launcher = std::make_unique<Launcher>(std::move(config), f.tree);
    f.launcher->installer.resumeInterrupted();
    EXPECT_EQ(f.launcher->status.snapshot().state, "idle");
  }
}

// ---- The game-running state ----

void writeGame(const fs::path& installDir, const std::string& script) {
  std::ofstream(installDir / "Game.exe", std::ios::binary) << script;
  fs::permissions(installDir / "Game.exe", fs::perms::owner_all);
}

net::Json stateOf(Launcher& l) {
  net::Json j;
  std::string ignored;
  EXPECT_TRUE(net::decodeJSON(stateReply(l.config, l.status).body, j, ignored));
  return j;
}

// While a started game runs, the state says so; a second play starts no second copy, and an update or
// an uninstall is refused with a text that says why; once the game has ended, all of them work again.
TEST(GameRunning, TheStateSaysSoAndNothingTouchesItsFiles) {
  LauncherFixture f("http://127.0.0.1:9");
  Launcher& l = *f.launcher;
  std::ofstream(f.installDir() / "hold.txt") << "";
  writeGame(f.installDir(), "#!/bin/sh\necho started >> starts.txt\nwhile [ -f hold.txt ]; do sleep 0.02; done\n");
  EXPECT_EQ(stateOf(l)["game"]["running"], false);
  ASSERT_EQ(l.installer.apiPlay(post()).status, 204);
  EXPECT_EQ(stateOf(l)["game"]["running"], true);
  auto again = l.installer.apiPlay(post());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "המשחק פועל\n");
  auto update = l.installer.apiUpdate(post());
  EXPECT_EQ(update.status, 409);
  EXPECT_EQ(update.body, "אי אפשר לעדכן בזמן שהמשחק פועל — סגור את המשחק ונסה שוב\n");
  auto uninstall = l.installer.apiUninstall(post());
  EXPECT_EQ(uninstall.status, 409);
  EXPECT_EQ(uninstall.body, "אי אפשר להסיר בזמן שהמשחק פועל — סגור את המשחק ונסה שוב\n");
  EXPECT_TRUE(fs::exists(f.installDir() / "Game.exe"));
  fs::remove(f.installDir() / "hold.txt");
  ASSERT_TRUE(eventually([&] { return stateOf(l)["game"]["running"] == false; }));
  EXPECT_EQ(stateOf(l)["game"]["exitCode"], 0);
  EXPECT_EQ(*platform::readFile(f.installDir() / "starts.txt"), "started\n");
}

// A game that ends with an error code soon after its start is told with its code; the next start clears it.
TEST(GameRunning, AnEarlyExitWithAnErrorCodeIsTold) {
  LauncherFixture f("http://127.0.0.1:9");
  Launcher& l = *f.launcher;
  writeGame(f.installDir(), "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(l.installer.apiPlay(post()).status, 204);
  ASSERT_TRUE(eventually([&] { return stateOf(l)["game"]["exitCode"] == 3; }));
  EXPECT_EQ(stateOf(l)["game"]["running"], false);
  writeGame(f.installDir(), "#!/bin/sh\nsleep 0.3\nexit 0\n");
  ASSERT_EQ(l.installer.apiPlay(post()).status, 204);
  EXPECT_EQ(stateOf(l)["game"]["exitCode"], 0);
  l.tasks.waitAll();
  EXPECT_EQ(stateOf(l)["game"]["exitCode"], 0);
}

// A launcher that did not start the game — started after it, or again after ending — still sees it, by
// the image of a running process: the install folder's Game.exe.
TEST(GameRunning, ALauncherSeesAGameItDidNotStartByItsImage) {
  LauncherFixture f("http://127.0.0.1:9");
  fs::copy_file("/bin/sleep", f.installDir() / "Game.exe");
  // Another program of the same name elsewhere is not the game.
  const fs::path elsewhere = f.root / "Game.exe";
  fs::copy_file("/bin/sleep", elsewhere);
  auto start = [](const fs::path& program) {
    std::string path = program.string(), seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
  };
  pid_t other = start(elsewhere);
  std::this_thread::sleep_for(Millis(100));
  EXPECT_EQ(stateOf(*f.launcher)["game"]["running"], false);
  pid_t game = start(f.installDir() / "Game.exe");
  std::this_thread::sleep_for(Millis(100));
  // A new launcher, as after a restart: it started nothing.
  Config config = f.launcher->config;
  f.launcher.reset();
  f.launcher = std::make_unique<Launcher>(std::move(config), f.tree);
  // The page's frequent look may be a moment late; a play looks afresh.
  EXPECT_EQ(f.launcher->installer.apiPlay(post()).status, 409);
  EXPECT_TRUE(eventually([&] { return stateOf(*f.launcher)["game"]["running"] == true; }, Millis(3000)));
  for (pid_t pid : {game, other}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// ---- Failures by kind ----

// The kinds the player can act on, and their Hebrew words: the same for the errors of POSIX and of
// Windows' C library.
TEST(FailureKinds, TheirTextsAndNames) {
  const struct {
    int error;
    platform::FileFault fault;
  } faults[] = {{ENOSPC, platform::FileFault::noSpace}, {ETXTBSY, platform::FileFault::inUse},
                {EACCES, platform::FileFault::denied}, {EROFS, platform::FileFault::denied},
                {EIO, platform::FileFault::other}};
  for (const auto& f : faults) EXPECT_EQ(platform::faultOfErrno(f.error), f.fault) << f.error;
  const struct {
    Error error;
    const char* text;
    const char* kind;
  } cases[] = {
      {Error(ErrorKind::noSpace, "write x: No space left on device").in("data/a.bin"),
       "ההורדה של data/a.bin נכשלה: אין מספיק מקום פנוי בדיסק", "diskFull"},
      {Error(ErrorKind::fileInUse, "rename: busy").in("Game.exe"),
       "ההורדה של Game.exe נכשלה: הקובץ בשימוש — סגור את המשחק ונסה שוב", "inUse"},
      {Error(ErrorKind::noPermission, "mkdir: Read-only file system").in("a.bin"),
       "ההורדה של a.bin נכשלה: אין הרשאה לכתוב בתיקייה", "permission"},
      {Error::noSpace(153, 68, 99), "אין מספיק מקום פנוי בדיסק: ההורדה צריכה 153 MB ועוד 68 MB מרווח, פנויים 99 MB",
       "diskFull"},
      {Error(ErrorKind::connection, "Couldn't connect").in("a.bin"), "ההורדה של a.bin נכשלה: Couldn't connect",
       "unreachable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts::downloadFailed(c.error), c.text);
    EXPECT_EQ(texts::errorKind(c.error), c.kind);
  }
}

// A full volume in the middle of a download and a folder the launcher may not write to: the download
// ends at once with its kind, without five attempts. Runs in a mount namespace of its own (see
// FailureKinds.OnRealVolumes).
const char* kKindsFlag = "TAVU_TEST_KINDS_NAMESPACE";

TEST(FailureKinds, InsideAMountNamespace) {
  if (!std::getenv(kKindsFlag)) GTEST_SKIP() << "runs only inside the mount namespace of FailureKinds.OnRealVolumes";
  {
    SCOPED_TRACE("a volume that fills up during the download");
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    ASSERT_EQ(::mount("tmpfs", f.installDir().c_str(), "tmpfs", 0, "size=100m"), 0) << std::strerror(errno);
    const Files files = {{"data/big.bin", pattern(24 * kMiB, 51)}};
    const Manifest m = release("v1", files);
    serve(svc, m, files);
    f.launcher->status.throttle().setRate(4 * kMiB);
    f.launcher->installer.apiUpdate(post());
    ASSERT_TRUE(eventually([&] { return f.launcher->status.snapshot().done > kMiB; }));
    // Another program takes the rest of the volume.
    const int64_t free = int64_t(fs::space(f.installDir()).available);
    std::ofstream(f.installDir() / "filler.bin", std::ios::binary) << std::string(size_t(free), 'f');
    f.launcher->status.throttle().setRate(0);
    Progress end = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(end.state, "error");
    EXPECT_EQ(end.errorKind, "diskFull");
    EXPECT_EQ(end.error, "ההורדה של data/big.bin נכשלה: אין מספיק מקום פנוי בדיסק");
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 1) << "a full disk is not tried again";
    const std::string dir = f.installDir().string();
    f.launcher.reset();
    ::umount(dir.c_str());
  }
  {
    SCOPED_TRACE("a folder the launcher may not write to");
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, 1);
    const Files files = {{"a.bin", pattern(kMiB, 52)}};
    const Manifest m = release("v1", files);
    serve(svc, m, files);
    const std::string dir = f.installDir().string();
    ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    f.launcher->installer.apiUpdate(post());
    Progress end = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(end.state, "error");
    EXPECT_EQ(end.errorKind, "permission");
    EXPECT_EQ(end.error, "ההורדה של a.bin נכשלה: אין הרשאה לכתוב בתיקייה");
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 0);
    f.launcher.reset();
    ::umount(dir.c_str());
  }
}

TEST(FailureKinds, OnRealVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting in a private mount namespace needs root";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", self,
                                   "--gtest_filter=FailureKinds.InsideAMountNamespace"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  env.push_back(std::string(kKindsFlag) + "=1");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "FailureKinds.InsideAMountNamespace failed; its output is above";
}

}  // namespace
}  // namespace tavu::install
