// The install engine's own features: resuming part files, the free-space check, pause, the speed limit,
// verify and repair, and parallel transfers.
#include <sys/mount.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "core/manifest.h"
#include "core/texts.h"
#include "install/api.h"
#include "install/blob_writer.h"
#include "install/download.h"
#include "install/paths.h"
#include "install/verify.h"
#include "net/json.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/release.h"

// POSIX leaves the declaration of environ to the program; FreeSpace.ShortVolume copies it to build
// its child's environment.
extern char** environ;

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::blobReply;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::LauncherFixture;
using testing::Files;
using Clock = std::chrono::steady_clock;

using testing::eventually;
using testing::pattern;
using testing::post;
using testing::release;
using testing::serve;

using testing::slurp;
using testing::writeFile;

// The part file of the file `path` with `content`.
fs::path partOf(const fs::path& installDir, const std::string& path, const std::string& content) {
  // The entry carries the size and hash of the whole content, so callers pass the complete file
  // even when the part on the disk is to hold just the start of it.
  return partPath(installDir, FileEntry{path, int64_t(content.size()), sha256Hex(content)});
}

// One element per blob request, in the order of the service's request list, so the size of the
// result is also the number of times the blob was asked for.
std::vector<std::string> rangesAsked(const FakeService& svc, const std::string& sha) {
  std::vector<std::string> out;
  for (const auto& r : svc.requests())
    if (r.target == "/game/blob/" + sha) out.push_back(r.headers.count("range") ? r.headers.at("range") : "-");
  return out;
}

// Short waits, but a stall limit that a loaded machine never reaches by accident: these tests count
// requests, and a stalled attempt would add one.
Timings steadyTimings() {
  // The other waits stay as short as fastTimings() makes them, so a test that goes through retries
  // still ends quickly.
  Timings t = testing::fastTimings();
  t.blobStallLimit = Millis(5000);
  return t;
}

const std::string kBig = pattern(3 << 20);  // 3 MiB, spans many 256 KiB pieces
// 1,048,576 bytes, which is a third of kBig: a part of this length leaves 2,097,152 bytes to
// fetch.
const int64_t kHalf = 1 << 20;

// A part file left by an earlier run meets the service's answer to the range request.
TEST(Resume, APartFileIsContinuedOrStartedOverAsTheReplyAndItsBytesDemand) {
  struct Case {
    const char* name;
    std::string part;  // what the part file holds before the download; "" for none
    // With `ranges` the handlers that serve() installs stay as they are; the other two values put
    // a handler of their own on the big blob.
    enum { ranges, whole, wrongRange } service;
    std::vector<std::string> asked;  // Range headers of the blob requests, "-" for none
    int64_t served;                  // body bytes the service sent; -1: not counted (the client hung up)
  };
  // An open-ended range from the first missing byte: a part of 1,048,576 bytes covers offsets 0 to
  // 1,048,575, so the request reads "bytes=1048576-".
  const std::string at = "bytes=" + std::to_string(kHalf) + "-";
  // Where a part turns out to be bad, both replies count as served: in the third case the
  // 2,097,152 bytes of the range and then the full 3,145,728, together 5,242,880.
  const Case cases[] = {
      {"the right first half: only the rest comes", kBig.substr(0, kHalf), Case::ranges, {at}, int64_t(kBig.size()) - kHalf},
      {"a 200 to the range: started over from the first byte", kBig.substr(0, kHalf), Case::whole, {at},
       int64_t(kBig.size())},
      {"wrong bytes in the part: the hash fails, then a clean fetch", pattern(kHalf, 9), Case::ranges, {at, "-"},
       int64_t(kBig.size()) - kHalf + int64_t(kBig.size())},
      {"a 206 for another range: the part goes, then a clean fetch", kBig.substr(0, kHalf), Case::wrongRange,
       {at, "-"}, -1},
      {"the whole file already: nothing is fetched", kBig, Case::ranges, {}, 0},
      {"longer than the file: dropped, fetched whole", kBig + "xx", Case::ranges, {"-"}, int64_t(kBig.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and launcher for each case, so the request list, the byte count and the
    // install folder start empty.
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings());
    const Files files = {{"Game.exe", "MZ"}, {"data/big.bin", kBig}};
    Manifest m = release("v1", files);
    serve(svc, m, files);
    const std::string sha = m.files[1].sha256;
    // Set after serve(), so that this reply takes the place of the range-aware one: the Range
    // header is ignored and the full body comes with a 200.
    if (c.service == Case::whole)
      svc.on("GET /game/blob/" + sha, [](const FakeRequest&) { return FakeReply{200, kBig}; });
    if (c.service == Case::wrongRange)
      svc.on("GET /game/blob/" + sha, [](const FakeRequest& r) {
        // The clean fetch that follows carries no Range header and gets a correct reply, which
        // lets the download finish on its second request.
        if (!r.headers.count("range")) return blobReply(r, kBig);
        FakeReply wrong = blobReply(r, kBig);
        // The body stays the one for the range that was asked; the header alone disagrees, naming
        // bytes 0-3145727 where the request began at 1048576. The client has to notice this from
        // the header, before the bytes are appended to the part.
        wrong.headers = {{"Content-Range", "bytes 0-" + std::to_string(kBig.size() - 1) + "/" + std::to_string(kBig.size())}};
        return wrong;
      });
    // Game.exe is in place and recorded in the local manifest, so the update needs just the big
    // file. Otherwise the 2 bytes of "MZ" would be added to the served count checked below.
    writeFile(targetPath(f.installDir(), "Game.exe"), "MZ");
    writeFile(f.installDir() / ".manifest.json", manifestJSON(release("v1", {{"Game.exe", "MZ"}})));
    if (!c.part.empty()) writeFile(partOf(f.installDir(), "data/big.bin", kBig), c.part);

    // apiUpdate starts the task and returns while it runs; the files and counters may be examined
    // once waitForTask has seen it end.
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(slurp(targetPath(f.installDir(), "data/big.bin")), kBig);
    // The part file becomes the target by a rename, so a leftover here would mean that the content
    // got there in another way.
    EXPECT_FALSE(fs::exists(partOf(f.installDir(), "data/big.bin", kBig)));
    EXPECT_EQ(rangesAsked(svc, sha), c.asked);
    // The service's count includes the manifest's body, so its length is taken off to leave the
    // blob bytes alone.
    if (c.served >= 0) { EXPECT_EQ(svc.bytesServed() - int64_t(manifestJSON(m).size()), c.served); }
    // Bytes kept from the part file count as done too, so the two figures meet even when little or
    // nothing was fetched.
    EXPECT_EQ(p.done, p.total);
  }
}

TEST(Resume, ARetryContinuesWhereTheFailedAttemptStopped) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  const Files files = {{"data/big.bin", kBig}};
  Manifest m = release("v1", files);
  serve(svc, m, files);
  // The first reply breaks off after 1 MiB; later ones answer ranges.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The counter is a shared pointer captured by value, so copies of the handler count together.
  // The old value is tested: the first request sees 0 and is cut short, and later ones see 1 or
  // more.
  svc.on("GET /game/blob/" + m.files[0].sha256, [calls](const FakeRequest& r) {
    if ((*calls)++ > 0) return blobReply(r, kBig);
    FakeReply cut{200, kBig};
    // The body is the whole file but just its first 1,048,576 bytes are sent before the connection
    // drops, so the client is left with a valid beginning and an outage to retry.
    cut.sendBytes = kHalf;
    cut.dropAfterSend = true;
    return cut;
  });
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(slurp(targetPath(f.installDir(), "data/big.bin")), kBig);
  auto asked = rangesAsked(svc, m.files[0].sha256);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "-");
  // Everything that arrived was kept: the retry asks for exactly the rest.
  EXPECT_EQ(asked[1], "bytes=" + std::to_string(kHalf) + "-");
  // 1,048,576 bytes from the broken reply and 2,097,152 from the second make exactly the file's
  // 3,145,728: no byte travelled twice.
  EXPECT_EQ(svc.bytesServed() - int64_t(manifestJSON(m).size()), int64_t(kBig.size()));
}

// The free-space check runs on a small tmpfs in a mount namespace of its own: FreeSpace.ShortVolume
// starts this test binary again under `unshare -m`, which runs FreeSpace.InsideAMountNamespace.
const char* kMountNamespaceFlag = "TAVU_TEST_MOUNT_NAMESPACE";

TEST(FreeSpace, InsideAMountNamespace) {
  // In an ordinary run of the test binary the variable is unset and the test stops here, before it
  // would mount anything in the machine's own namespace.
  if (!std::getenv(kMountNamespaceFlag)) GTEST_SKIP() << "runs only inside the mount namespace of FreeSpace.ShortVolume";
  struct Case {
    const char* name;
    int64_t part;  // bytes of the big file already in its part file
  };
  // 20 MiB cannot fit the 16 MiB volume mounted below, and the 64 MiB margin comes on top, so both
  // cases must be refused, also the one with 4 MiB already fetched.
  const int64_t big = int64_t(20) << 20;
  for (const Case& c : {Case{"nothing yet", 0}, Case{"a part file counts as fetched", int64_t(4) << 20}}) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings());
    // The mount covers the folder the fixture made, so it has to come before the part file is
    // written; a part written earlier would be hidden beneath it.
    ASSERT_EQ(::mount("tmpfs", f.installDir().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    Manifest m;
    m.version = "v1";
    m.filesNull = false;
    // The manifest is put together by hand because no content of 20 MiB is needed: the download
    // ends before it fetches anything, so the big file's hash need not match any bytes.
    m.files = {{"Game.exe", 2, sha256Hex("MZ")}, {"data/big.bin", big, std::string(64, 'a')}};
    std::string json = manifestJSON(m);
    svc.on("GET /game/manifest.json", [json](const FakeRequest&) { return FakeReply{200, json}; });
    if (c.part > 0) writeFile(partPath(f.installDir(), m.files[1]), std::string(size_t(c.part), 'p'));
    const int64_t mb = 1'000'000;
    // Both files are needed and the part file's bytes are taken off: 20,971,522 bytes in the first
    // case, shown as 21 MB, and 16,777,218 in the second, shown as 17 MB. Sizes are rounded up and
    // the free space down, so the message does not make the shortage look smaller than it is.
    const int64_t coming = big + 2 - c.part;
    // Read after the part file is written, since its 4 MiB already occupy the volume when the
    // download measures the free space.
    const int64_t free = int64_t(fs::space(f.installDir()).available);

    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    // The download's own size and the margin, in the page's megabytes.
    EXPECT_EQ(p.error, "אין מספיק מקום פנוי בדיסק: ההורדה צריכה " + std::to_string((coming + mb - 1) / mb) + " MB ועוד " +
                           std::to_string(((int64_t(64) << 20) + mb - 1) / mb) + " MB מרווח, פנויים " +
                           std::to_string(free / mb) + " MB");
    // ErrorKind::noSpace reaches the page under this name.
    EXPECT_EQ(p.errorKind, "diskFull");
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 0);  // nothing fetched
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[1].sha256), 0);
    ::umount(f.installDir().c_str());
  }
}

TEST(FreeSpace, ShortVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace needs root";
  // The link is resolved here because in the child /proc/self/exe would name the unshare program
  // until the test binary is started.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = std::string(kMountNamespaceFlag) + "=1";
  // Private propagation keeps the tmpfs out of the parent's namespace. The filter picks the inner
  // test alone, so the child does not reach this test and start yet another copy.
  std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", self,
                                   "--gtest_filter=FreeSpace.InsideAMountNamespace", "--gtest_also_run_disabled_tests"};
  // argv holds pointers into the strings of `args`, and envp below into those of `env`; neither
  // vector may change from here until the spawn. Both arrays end with a null pointer, as exec
  // requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The flag goes into a copy of the environment for the child. Setting it in this process would
  // also enable the inner test here, outside the private namespace.
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  env.push_back(flag);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks for unshare in PATH and returns an error number instead of setting errno,
  // so 0 is the success value.
  ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to read, so this is settled before WEXITSTATUS is
  // used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "FreeSpace.InsideAMountNamespace failed; its output is above";
}

TEST(Pause, StopsKeepsThePartsAndUpdateContinuesThem) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const Files files = {{"Game.exe", "MZ"}, {"data/big.bin", kBig}};
  Manifest m = release("v1", files);
  serve(svc, m, files);

  // Nothing to pause: the state stays.
  EXPECT_NE(l.installer.apiPause(post()).body.find("\"state\":\"idle\""), std::string::npos);

  l.status.throttle().setRate(1 << 20);  // 3 s for the big file
  l.installer.apiUpdate(post());
  // Past 524,288 of the file's 3,145,728 bytes the transfer is well under way, and at 1 MiB/s over
  // two seconds of it remain, so the pause lands in the middle.
  ASSERT_TRUE(eventually([&] { return l.status.snapshot().done > kHalf / 2; }));
  // The part file is measured right after this reply with no further wait, so the reply must come
  // after the transfer has stopped writing.
  auto reply = l.installer.apiPause(post());
  EXPECT_NE(reply.body.find("\"state\":\"paused\""), std::string::npos) << reply.body;
  Progress p = l.status.snapshot();
  EXPECT_FALSE(isBusy(p));
  // The local manifest is written last, on commit; a paused download must not leave a record that
  // claims the release is installed.
  EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
  const fs::path part = partOf(f.installDir(), "data/big.bin", kBig);
  ASSERT_TRUE(fs::exists(part));
  const auto kept = int64_t(fs::file_size(part));
  EXPECT_GT(kept, 0);
  // What was kept must be an exact beginning of the file, since the next range request continues
  // from its length without fetching those bytes again.
  EXPECT_EQ(slurp(part), kBig.substr(0, size_t(kept)));
  // Stopped for good: the part does not grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(int64_t(fs::file_size(part)), kept);
  // The page's periodic check leaves a paused download paused.
  EXPECT_NE(l.installer.apiCheck(post()).body.find("\"state\":\"paused\""), std::string::npos);

  // A rate of 0 means no limit, so the rest comes at full speed.
  l.status.throttle().setRate(0);
  l.installer.apiUpdate(post());
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(slurp(targetPath(f.installDir(), "data/big.bin")), kBig);
  auto asked = rangesAsked(svc, m.files[1].sha256);
  // One request before the pause and one after it; the second starts at the size the part file had
  // while paused.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "bytes=" + std::to_string(kept) + "-");
}

TEST(Pause, AnUninstallAfterAPauseRemovesTheParts) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const Files files = {{"data/big.bin", kBig}};
  Manifest m = release("v1", files);
  serve(svc, m, files);
  l.status.throttle().setRate(1 << 20);
  l.installer.apiUpdate(post());
  // Waiting for the part file makes sure that there is something on the disk for the uninstall to
  // remove.
  ASSERT_TRUE(eventually([&] { return fs::exists(partOf(f.installDir(), "data/big.bin", kBig)); }));
  // While the download runs, an uninstall is refused.
  EXPECT_EQ(l.installer.apiUninstall(post()).status, 409);
  l.installer.apiPause(post());
  auto reply = l.installer.apiUninstall(post());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_FALSE(fs::exists(partOf(f.installDir(), "data/big.bin", kBig)));
  EXPECT_EQ(l.status.snapshot().state, "idle");
}

TEST(Limits, AreCheckedStoredAndReported) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const fs::path stored = l.config.dataDir / "limits.json";
  // In turn: a negative number, a fraction, a string, null, a missing key, a value that is not an
  // object, and text that is not JSON. Each must be refused before the limits file is created.
  for (const char* bad : {"{\"downloadBytesPerSecond\":-1}", "{\"downloadBytesPerSecond\":1.5}",
                          "{\"downloadBytesPerSecond\":\"5\"}", "{\"downloadBytesPerSecond\":null}", "{}", "[]",
                          "not json"}) {
    SCOPED_TRACE(bad);
    auto r = tavu::apiLimits(l, post(bad));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad request\n");
    EXPECT_FALSE(fs::exists(stored));
  }
  auto r = tavu::apiLimits(l, post("{\"downloadBytesPerSecond\":2000000}"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"limits\":{\"downloadBytesPerSecond\":2000000}"), std::string::npos) << r.body;
  EXPECT_EQ(slurp(stored), "{\"downloadBytesPerSecond\":2000000}");
  EXPECT_EQ(l.status.throttle().rate(), 2000000);

  // A launcher started later takes the stored limit.
  l.status.throttle().setRate(0);
  // The rate was just put back to 0, so the 2,000,000 found afterwards can have come only from the
  // stored file, read while the Installer is constructed.
  Installer reloaded(TaskContext{l.config, l.status, l.http, l.tasks, l.log});
  EXPECT_EQ(l.status.throttle().rate(), 2000000);

  // Zero is a valid value, unlike the negative one above: it removes the limit and is reported
  // back like any other.
  r = tavu::apiLimits(l, post("{\"downloadBytesPerSecond\":0}"));
  EXPECT_NE(r.body.find("\"limits\":{\"downloadBytesPerSecond\":0}"), std::string::npos) << r.body;
}

// 10 MB over four transfers at 2 MB/s: the one bucket holds them all to about 5 s.
TEST(Limits, HoldAcrossAllTransfersAndChangeMidDownload) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  Files files;
  // A different seed for each file gives four different blobs; equal contents would be fetched
  // once and copied, and far fewer bytes would pass the limit.
  for (unsigned i = 0; i < 4; i++) files.push_back({"data/part" + std::to_string(i), pattern(2500000, i + 2)});
  Manifest m = release("v1", files);
  serve(svc, m, files);
  tavu::apiLimits(l, post("{\"downloadBytesPerSecond\":2000000}"));
  auto start = Clock::now();
  l.installer.apiUpdate(post());
  Progress p = testing::waitForTask(l.status);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(p.state, "done") << p.error;
  // 10,000,000 bytes at 2,000,000 a second take 5 s. If each transfer had the full rate to itself,
  // four side by side would end in about 1.25 s, far below this bound.
  EXPECT_GT(seconds, 4.5);
  EXPECT_LT(seconds, 5.5);

  // Lifted in the middle of a download that would take 10 s at the old rate, it ends soon after.
  for (auto& file : files) file.second = pattern(2500000, unsigned(file.second[0]) + 7);
  Manifest m2 = release("v2", files);
  serve(svc, m2, files);
  tavu::apiLimits(l, post("{\"downloadBytesPerSecond\":1000000}"));
  start = Clock::now();
  l.installer.apiUpdate(post());
  ASSERT_TRUE(eventually([&] { return l.status.snapshot().done > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second at 1,000,000 bytes a second is about 500,000 bytes; the bound leaves room for a
  // burst and for the time before the sleep began.
  EXPECT_LT(l.status.snapshot().done, 1000000);
  tavu::apiLimits(l, post("{\"downloadBytesPerSecond\":0}"));
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
}

TEST(Verify, FindsDamagedAndMissingFilesAndTheUpdateFetchesExactlyThose) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  Files files = {{"Game.exe", "MZ game"}, {"web/index.html", "<html></html>"}, {"data/a.bin", pattern(500000, 3)},
                 {"data/b.bin", pattern(300000, 4)}};
  Manifest m = release("v1", files);
  serve(svc, m, files);
  l.installer.apiUpdate(post());
  ASSERT_EQ(testing::waitForTask(l.status).state, "done");

  // Intact: nothing needed.
  auto reply = l.installer.apiVerify(post());
  EXPECT_NE(reply.body.find("\"state\":\"verifying\""), std::string::npos);
  Progress p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.needFiles, 0);
  EXPECT_EQ(p.done, p.total);
  // The sizes of all four files, 800,020 bytes: a verify reads everything that is installed, while
  // its needBytes counts just what is damaged or missing.
  EXPECT_EQ(p.total, 500000 + 300000 + 7 + 13);

  // One byte flipped (same size, so no check would notice), one file gone.
  {
    // Opened for reading and writing, which changes the byte in place; output mode alone would
    // truncate the file and change its size. The block closes the stream, so the byte is written
    // before the verify starts.
    std::fstream flip(targetPath(f.installDir(), "data/a.bin"), std::ios::in | std::ios::out | std::ios::binary);
    flip.seekp(250000);
    flip.put(char(files[2].second[250000] ^ 1));
  }
  fs::remove(targetPath(f.installDir(), "web/index.html"));
  l.installer.apiVerify(post());
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.needFiles, 2);
  EXPECT_EQ(p.needBytes, 500000 + 13);

  std::map<std::string, int> before;
  // The service's counts run on from the first install, so they are noted here and the differences
  // compared after the repair.
  for (const auto& e : m.files) before[e.path] = svc.count("GET /game/blob/" + e.sha256);
  l.installer.apiUpdate(post());
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  // The first install's commit removed its staging folder and journal, so nothing counts as placed
  // earlier and the total is the need alone: 500,013 bytes.
  EXPECT_EQ(p.total, 500000 + 13);
  for (const auto& e : m.files) {
    bool damaged = e.path == "data/a.bin" || e.path == "web/index.html";
    EXPECT_EQ(svc.count("GET /game/blob/" + e.sha256) - before[e.path], damaged ? 1 : 0) << e.path;
  }
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(targetPath(f.installDir(), path)), content) << path;
  EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(m));
}

TEST(Verify, ABusyLauncherAnswersWithItsStateUnchanged) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  Launcher& l = *f.launcher;
  const Files files = {{"data/big.bin", kBig}};
  Manifest m = release("v1", files);
  serve(svc, m, files);
  // At this rate the file takes about 3 s, which keeps the launcher busy while the verify is
  // requested.
  l.status.throttle().setRate(1 << 20);
  l.installer.apiUpdate(post());
  ASSERT_TRUE(eventually([&] { return l.status.snapshot().done > 0; }));
  auto reply = l.installer.apiVerify(post());
  EXPECT_NE(reply.body.find("\"state\":\"downloading\""), std::string::npos) << reply.body;
  l.status.throttle().setRate(0);
  // The limit is lifted so the test need not wait out the slow rate; the end state shows that the
  // refused verify did not disturb the download.
  EXPECT_EQ(testing::waitForTask(l.status).state, "done");
}

TEST(Parallel, RunsUpToTheLimitAtOnceAndFetchesASharedBlobOnce) {
  for (int transfers : {1, 4}) {
    SCOPED_TRACE(transfers);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, transfers);
    Files files;
    // The contents differ in length and seed, so these eight files are eight separate jobs.
    for (unsigned i = 0; i < 8; i++) files.push_back({"data/f" + std::to_string(i), pattern(1000 + i, i + 20)});
    files.push_back({"copy/of/f0", files[0].second});  // the same blob under a second path
    Manifest m = release("v1", files);
    serve(svc, m, files);
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    for (size_t i = 0; i < 8; i++) {
      std::string content = files[i].second;
      svc.on("GET /game/blob/" + m.files[i].sha256, [=](const FakeRequest& r) {
        // The handlers run on the service's threads, one for each request, so both counters are
        // atomic and shared by all eight handlers through their captured pointers.
        int now = ++*inFlight;
        // Raises the maximum to `now` unless another thread has stored a higher one. A failed
        // exchange reloads `seen`, and the condition is tested again with the fresh value.
        for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {
        }
        // Each request is held long enough for the others to arrive, so four workers really
        // overlap and the maximum reaches 4.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --*inFlight;
        return blobReply(r, content);
      });
    }
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    // Equality covers both directions: the limit is not exceeded, and the transfers it permits are
    // in fact used.
    EXPECT_EQ(*most, transfers);
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 1);
    for (const auto& [path, content] : files) EXPECT_EQ(slurp(targetPath(f.installDir(), path)), content) << path;
    // A copied file counts its size although it is not fetched: 8,028 bytes for the eight files
    // and 1,000 for the copy give 9,028.
    EXPECT_EQ(p.done, p.total);
    EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(m));
  }
}

TEST(Parallel, MixedFailuresEndExactlyLikeOneTransferAtATime) {
  std::vector<std::string> ends;
  for (int transfers : {1, 4}) {
    SCOPED_TRACE(transfers);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, transfers);
    Files files;
    for (unsigned i = 0; i < 6; i++) files.push_back({"data/f" + std::to_string(i), pattern(20000, i + 40)});
    Manifest m = release("v1", files);
    serve(svc, m, files);
    // f1 answers 503 three times and then comes; f3 is always too long.
    svc.sequence("GET /game/blob/" + m.files[1].sha256,
                 {FakeReply{503}, FakeReply{503}, FakeReply{503}, FakeReply{200, files[1].second}});
    svc.on("GET /game/blob/" + m.files[3].sha256,
           [long_ = files[3].second + "x"](const FakeRequest&) { return FakeReply{200, long_}; });
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, "ההורדה של data/f3 נכשלה: גודל קובץ שגוי");
    EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
    // Three 503 replies and the good one, within the attempts a job has. Jobs are taken in
    // manifest order, so f1 was started before f3, and a job already running carries on when
    // another one fails.
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[1].sha256), 4);
    // f1 is a small file that may still be waiting in a batch when f3 fails; the last batch is put
    // into place after a failure too.
    EXPECT_EQ(slurp(targetPath(f.installDir(), "data/f1")), files[1].second);
    // The reply brings 20,001 bytes for a file of 20,000; the part it leaves cannot become the
    // file, so it must be gone.
    EXPECT_FALSE(fs::exists(partOf(f.installDir(), "data/f3", files[3].second)));
    ends.push_back(p.state + ":" + p.error);
  }
  EXPECT_EQ(ends[0], ends[1]);
}

// Small files reach their place in batches, each flushed once. In the second batch a file cannot be
// renamed (a folder with something in it has its name): the download fails on that file; every file
// before it is in place and none is wrong. Once the folder is gone the next update completes, and the
// failed file comes from its verified part file, without a request.
TEST(Batches, PlaceEveryVerifiedFileAndReportTheOneThatCannotBe) {
  for (int transfers : {1, 4}) {
    SCOPED_TRACE(transfers);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, transfers);
    Files files;
    // 562 files, the blocked one at index 276. With one transfer the batches are indices 0-255,
    // 256-511 and the rest, so it falls in the second. At about 100 bytes a file, the file count
    // fills a batch long before the byte limit.
    const size_t count = 2 * kBatchFiles + 50, blocked = kBatchFiles + 20;
    char name[32];
    for (size_t i = 0; i < count; i++) {
      std::snprintf(name, sizeof name, "data/f%04zu", i);
      // The seed differs for each file, which keeps the contents distinct: a blob shared by
      // several paths is placed on its own, outside the batches.
      files.push_back({name, pattern(100 + i % 7, unsigned(i) + 1)});
    }
    Manifest m = release("v1", files);
    serve(svc, m, files);
    const fs::path folder = targetPath(f.installDir(), files[blocked].first);
    // A file cannot be renamed over a folder that holds something, so placing this file fails
    // although its bytes are verified.
    writeFile(folder / "inside", "x");

    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    // A prefix comparison, since the text after "rename " holds paths and the system's reason.
    EXPECT_EQ(p.error.rfind("ההורדה של " + files[blocked].first + " נכשלה: rename ", 0), 0u) << p.error;
    EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
    for (size_t i = 0; i < count; i++) {
      const fs::path target = targetPath(f.installDir(), files[i].first);
      // Files before the blocked one must all be there. How many later ones were started before
      // the failure stopped the workers depends on timing, so those are compared where they exist.
      if (i != blocked && (i < blocked || fs::exists(target))) {
        EXPECT_EQ(slurp(target), files[i].second) << files[i].first;
      }
    }
    // Noted after the failed run; the same count after the second run proves that the part file
    // was used without asking for the blob again.
    const int blockedAsked = svc.count("GET /game/blob/" + m.files[blocked].sha256);

    fs::remove_all(folder);
    f.launcher->installer.apiUpdate(post());
    p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(slurp(targetPath(f.installDir(), files[blocked].first)), files[blocked].second);
    EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(m));
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[blocked].sha256), blockedAsked);
  }
}

}  // namespace
}  // namespace tavu::install
