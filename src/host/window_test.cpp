// The app window, the default browser, the explorer and the liveness watchdog.
#include "host/window.h"

#include <future>

#include <gtest/gtest.h>

#include "core/texts.h"
#include "platform/shell.h"
#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// ---- the watchdog's decision, on a clock of the test's own ----

TEST(WatchdogLogic, LimitsAreStrict) {
  Timings t;  // 20 s since the last ping, 120 s before the first one
  // Every instant here is this fixed point plus an offset, so no real time passes and a limit can
  // be tested to the nanosecond: a ping at 1000 ms and now at 21000 ms is exactly 20 s and holds,
  // while one nanosecond more ends it.
  const Clock::time_point start{};
  const auto ms = [](long long n) { return std::chrono::milliseconds(n); };
  const auto ns = [](long long n) { return std::chrono::nanoseconds(n); };
  struct Case {
    const char* name;
    std::optional<Clock::duration> ping;  // since start; nothing: no ping yet
    bool busy;
    Clock::duration now;  // since start
    bool ends;
  };
  const Case cases[] = {
      {"ping just now", ms(1000), false, ms(1000), false},
      {"ping 20 s ago exactly", ms(1000), false, ms(21000), false},
      {"ping a hair over 20 s ago", ms(1000), false, ms(21000) + ns(1), true},
      {"ping 22 s ago", ms(1000), false, ms(23000), true},
      {"busy holds it past the limit", ms(1000), true, ms(600000), false},
      {"no ping, 120 s exactly", std::nullopt, false, ms(120000), false},
      {"no ping, a hair over 120 s", std::nullopt, false, ms(120000) + ns(1), true},
      {"no ping but 21 s: the grace is longer", std::nullopt, false, ms(21000), false},
      {"no ping and busy", std::nullopt, true, ms(500000), false},
      {"a ping ends the grace: 20 s rule applies", ms(100000), false, ms(120001) + ns(1), true},
  };
  for (const auto& c : cases) {
    // Stays empty for the cases without a ping, which makes watchdogExpired measure from start
    // against the longer first-ping limit.
    std::optional<Clock::time_point> last;
    if (c.ping) last = start + *c.ping;
    EXPECT_EQ(watchdogExpired(last, c.busy, start, start + c.now, t), c.ends) << c.name;
  }
}

// ---- the real watchdog loop with short timings ----

Timings quickWatchdog() {
  Timings t;
  // The tick is far smaller than both limits, so the loop looks many times before either runs out.
  // The two limits differ, so a test can tell which one ended the loop.
  t.watchdogTick = Millis(20);
  t.pingLimit = Millis(600);
  t.firstPingLimit = Millis(1000);
  return t;
}

// The future of std::async blocks in its destructor until the loop has returned. Tests declare it
// after the Host, so it is destroyed first and the launcher captured by reference outlives the
// loop, even when an ASSERT leaves the test early.
std::future<void> runWatchdog(Launcher& l) {
  return std::async(std::launch::async, [&l] { watchdog(l.liveness, l.status, l.config.timings); });
}

TEST(Watchdog, PingsKeepItAliveAndItEndsWhenTheyStop) {
  Host h(quickWatchdog());
  auto done = runWatchdog(h.launcher());
  // Pings every 50 ms for well over the first-ping grace and the ping limit.
  for (int i = 0; i < 30; i++) {
    h.launcher().liveness.ping();
    std::this_thread::sleep_for(50ms);
  }
  // A wait of zero only polls: timeout means that the loop is still running.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  // Taken before the ping, so the measured span can only be longer than the one the watchdog sees,
  // and a slow machine cannot break the lower bound below.
  auto last = Clock::now();
  h.launcher().liveness.ping();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_GT(Clock::now() - last, 600ms);
}

TEST(Watchdog, WithoutAnyPingTheGraceApplies) {
  Host h(quickWatchdog());
  // Read before the loop starts, for the same reason: the loop's own start is later, so its 1000
  // ms grace ends more than 1000 ms after this point.
  auto started = Clock::now();
  auto done = runWatchdog(h.launcher());
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_GT(Clock::now() - started, 1000ms);
}

TEST(Watchdog, BusyHoldsItUntilTheTaskEnds) {
  Host h(quickWatchdog());
  // With a ping on record before the loop starts, the 600 ms limit governs instead of the 1000 ms
  // grace. The busy state is also set first, so the loop never sees an idle launcher.
  h.launcher().liveness.ping();
  h.launcher().status.update([](Progress& p) { p.state = state::kDownloading; });
  auto done = runWatchdog(h.launcher());
  // No ping for three times the limit: still held.
  std::this_thread::sleep_for(1800ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  // "publishing" is busy too; "checking" is not.
  h.launcher().status.update([](Progress& p) { p.state = state::kPublishing; });
  // Ten ticks of 20 ms, with the ping limit long exceeded: a state that did not count as busy
  // would have ended the loop by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  h.launcher().status.update([](Progress& p) { p.state = state::kDone; });
  // The last ping is long past: it ends at the next test.
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(Watchdog, CheckingIsNotBusy) {
  Host h(quickWatchdog());
  h.launcher().liveness.ping();
  h.launcher().status.update([](Progress& p) { p.state = state::kChecking; });
  auto done = runWatchdog(h.launcher());
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

// ---- browsers on PATH ----

class BrowserTest : public ::testing::Test {
 public:
  fs::path a() const { return dirA_.path(); }
  fs::path b() const { return dirB_.path(); }
  // Kept in a third folder, outside the two on PATH, so that emptying those between cases cannot
  // touch it and it is never a candidate itself.
  fs::path record() const { return out_ / "record"; }
  TempDir dirA_, dirB_, out_;
};

TEST_F(BrowserTest, CandidatesAreEachNameInEveryFolderOfPath) {
  // The double colon leaves an empty entry between the two folders. It must add no candidate:
  // three names in two folders give six paths, not nine.
  ScopedEnv path("PATH", a().string() + "::" + b().string());
  EXPECT_EQ(platform::browserCandidates(),
            (std::vector<fs::path>{a() / "microsoft-edge", b() / "microsoft-edge", a() / "google-chrome",
                                   b() / "google-chrome", a() / "chromium", b() / "chromium"}));
  ScopedEnv none("PATH", "");
  EXPECT_TRUE(platform::browserCandidates().empty());
}

// The second entry is a placeholder, filled in by the test because the profile path lies in a
// temporary folder.
const std::vector<std::string> kArgs = {"--app=http://127.0.0.1:47200/", "", "--window-size=1280,780",
                                        "--no-first-run", "--no-default-browser-check",
                                        "--disable-features=Translate"};

TEST_F(BrowserTest, FirstStartableCandidateGetsTheSixArguments) {
  struct Case {
    const char* name;
    std::function<void(BrowserTest&)> setup;
    // The letter before the slash picks the folder, A or B, and the rest is the program's name.
    std::string started;  // the program expected to run; "" none
  };
  const Case cases[] = {
      {"edge first", [](BrowserTest& t) {
         // Edge sits in the later folder and the others in the earlier one, so this passes only if
         // the order of names outweighs the order of folders.
         writeRecorder(t.b() / "microsoft-edge", t.record());
         writeRecorder(t.a() / "google-chrome", t.record());
         writeRecorder(t.a() / "chromium", t.record());
       }, "B/microsoft-edge"},
      {"missing and unstartable ones are passed over", [](BrowserTest& t) {
         writeRecorder(t.a() / "microsoft-edge", t.record());
         ::chmod((t.a() / "microsoft-edge").c_str(), 0644);  // exists, cannot start
         fs::create_directories(t.b() / "microsoft-edge");     // a folder: exists, cannot start
         writeRecorder(t.b() / "google-chrome", t.record());
         writeRecorder(t.a() / "chromium", t.record());
       }, "B/google-chrome"},
      {"chromium last", [](BrowserTest& t) {
         writeScript(t.a() / "google-chrome", "exit 0\n", 0600);
         writeRecorder(t.b() / "chromium", t.record());
       }, "B/chromium"},
      {"nothing startable", [](BrowserTest& t) {
         writeScript(t.a() / "chromium", "exit 0\n", 0644);
       }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's folders, so a program left by an earlier case could be started
    // in this one.
    for (const auto& d : {a(), b()}) {
      for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    }
    // A record left from the previous case could otherwise pass for this one's.
    fs::remove(record());
    c.setup(*this);
    ScopedEnv path("PATH", a().string() + ":" + b().string());
    const fs::path profile = out_ / "data" / "launcher-window";
    auto p = openAppWindow("http://127.0.0.1:47200/", profile, "1280,780");
    if (c.started.empty()) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p.has_value());
    // Once the recorder has exited its record is complete, so it can be read below without
    // polling.
    EXPECT_EQ(p->wait(), 0);
    std::vector<std::string> expected = kArgs;
    expected[1] = "--user-data-dir=" + profile.string();
    std::string program = c.started.substr(2);
    // The recorder writes its own path before its arguments: "B/chromium" becomes the path of
    // chromium in folder B, followed by the six arguments.
    expected.insert(expected.begin(), ((c.started[0] == 'A' ? a() : b()) / program).string());
    EXPECT_EQ(lines(readText(record())), expected);
    // The browser makes its profile itself.
    EXPECT_FALSE(fs::exists(profile));
  }
}

TEST_F(BrowserTest, TheWindowProcessIsWaitedFor) {
  // PATH holds only the temporary folder, so sleep needs its full path. The code 7 can be returned
  // only by a wait that lasts until the script ends.
  writeScript(a() / "chromium", "/bin/sleep 0.3\nexit 7\n");
  ScopedEnv path("PATH", a().string());
  auto p = openAppWindow("http://127.0.0.1:47200/", out_ / "profile", "1280,780");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->wait(), 7);
}

TEST_F(BrowserTest, DefaultBrowserAndExplorerGetTheAddressAndFolder) {
  writeRecorder(a() / "xdg-open", record());
  ScopedEnv path("PATH", a().string());
  platform::openDefaultBrowser("http://127.0.0.1:47219/", texts::kNoBrowser);
  // openDefaultBrowser hands back no process to wait for, so the test polls for the record
  // instead.
  EXPECT_EQ(lines(waitForFile(record())),
            (std::vector<std::string>{(a() / "xdg-open").string(), "http://127.0.0.1:47219/"}));
  // Without this the next waitForFile could return the first call's record.
  fs::remove(record());
  // The space in the name checks that the path arrives as a single argument.
  platform::openPath(out_ / "game folder");
  EXPECT_EQ(lines(waitForFile(record())),
            (std::vector<std::string>{(a() / "xdg-open").string(), (out_ / "game folder").string()}));
}

TEST_F(BrowserTest, ExplorerThatCannotStartIsIgnored) {
  ScopedEnv path("PATH", a().string());  // empty folder
  platform::openPath(out_.path());
  Host h;
  // The route replies 204 whether or not an explorer started, since apiOpenFolder looks at no
  // result of openPath.
  Reply r = postJSON(h.port(), "/api/open-folder");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
}

TEST(BrowserDeath, NoDefaultBrowserEndsTheLauncher) {
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir empty;
  // The environment is changed inside the statement that EXPECT_EXIT runs in the child, so the
  // PATH of the test process stays as it was.
  auto run = [&] {
    ::setenv("PATH", empty.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    platform::openDefaultBrowser("http://127.0.0.1:47200/", texts::kNoBrowser);
  };
  // The pattern is matched against the child's standard error, and the anchors demand the message
  // with the address and nothing else.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^לא נמצא דפדפן\\. פתח ידנית: http://127\\.0\\.0\\.1:47200/\n$");
}

// ---- the real executable: the process ends 20 to 22 s after the page's last ping ----

TEST(RealLauncher, EndsTwentySecondsAfterTheLastPing) {
  TempDir bin, data;
  const fs::path record = bin / "record";
  // A browser that records its arguments and ends at once: the watchdog phase starts right away.
  writeRecorder(bin / "chromium", record);
  Child launcher(TAVU_LAUNCHER_EXE, {"PATH=" + bin.path().string(), "HOME=" + data.path().string(),
                                     "VLX_DATA_DIR=" + data.path().string()});
  // The port is not known beforehand: the recorded address is where the test learns it.
  auto args = lines(waitForFile(record));
  ASSERT_EQ(args.size(), 7u) << readText(record);
  const std::string app = args[1];
  ASSERT_EQ(app.rfind("--app=http://127.0.0.1:", 0), 0u) << app;
  // The prefix checked above is 23 characters long, so the rest starts at the port, and stoi stops
  // at the slash: "47200/" gives 47200. Rebuilding the argument below proves that nothing else
  // followed.
  const uint16_t port = uint16_t(std::stoi(app.substr(23)));
  EXPECT_EQ(app, "--app=http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(args[2], "--user-data-dir=" + (data.path() / "TAVU" / "launcher-window").string());
  EXPECT_EQ(args[3], "--window-size=1280,780");

  // The page pings for a few seconds, then goes away.
  Clock::time_point lastSent, lastAnswered;
  for (int i = 0; i < 4; i++) {
    // The launcher notes the ping somewhere between sending and answer. The lower bound is
    // therefore measured from the sending and the upper one from the answer, which keeps the
    // request's own duration from failing either.
    lastSent = Clock::now();
    ASSERT_EQ(get(port, "/__alive").status, 204);
    lastAnswered = Clock::now();
    std::this_thread::sleep_for(1s);
  }
  // Only a ceiling for a launcher that hangs; the bounds below do the real timing.
  auto code = launcher.wait(40s);
  auto ended = Clock::now();
  ASSERT_TRUE(code.has_value()) << "the launcher did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_GT(ended - lastSent, 20s);
  EXPECT_LT(ended - lastAnswered, 22s + 500ms);  // the 2 s tick, plus a little for a busy machine
  EXPECT_EQ(launcher.readAllOut(1s), "");  // standard output is for headless mode only
}

}  // namespace
}  // namespace tavu
