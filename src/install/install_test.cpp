// The installation routes against a scripted game service.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/texts.h"

#include "install/api.h"
#include "install/check.h"
#include "install/blob_writer.h"
#include "install/download.h"
#include "core/manifest.h"
#include "install/paths.h"
#include "platform/files.h"
#include "common/sha256.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/release.h"

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::LauncherFixture;

using testing::release;
using testing::serve;

// Receives the error text that writeFileAtomic insists on handing out. The tests assert on its
// return value instead and do not read this string.
std::string ignoredError;

using testing::slurp;
using testing::writeFile;

// The routes are called directly with this request, without an HTTP connection. Its body is left
// empty; the play test fills it in itself.
net::Request post() {
  net::Request r;
  r.method = "POST";
  return r;
}

// The sizes are 14 + 17 + 700000 = 700031 bytes, a sum the tests below spell out. They also pick
// entries by index (0 is Game.exe, 2 the large file), so a changed text or order has to be
// followed there.
const std::vector<std::pair<std::string, std::string>> kRelease = {
    {"Game.exe", "MZ game binary"},
    {"web/index.html", "<html>game</html>"},
    {"data/levels/one.bin", std::string(700000, 'x')},  // spans several 256 KiB pieces
};

// All cases share one service, so the expected request counts add up from case to case: 1, then 1
// + 4 = 5, 5 + 4 = 9, and one each for the last two. A case added in the middle shifts every count
// after it.
TEST(GetJSON, RetriesTransientFailuresButNotMissingReleases) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Manifest m;
  const std::string url = svc.url() + "/game/manifest.json";
  auto get = [&] { return getJSON(f.launcher->http, f.launcher->config.timings, url, m); };
  const std::string good = manifestJSON(release("v1", kRelease));

  // A 404 is an answer, not a fault: one request, no retry, and an error kind of its own with its
  // own wording.
  svc.sequence("GET /game/manifest.json", {FakeReply{404, "nothing"}});
  Error e = get();
  EXPECT_EQ(e.kind(), ErrorKind::notPublished);
  EXPECT_EQ(texts::reason(e), "עוד לא פורסמה גרסה של המשחק");
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 1);

  // Three failures and then the manifest use all four attempts, so this is the longest run of
  // transient errors that still succeeds.
  svc.sequence("GET /game/manifest.json", {FakeReply{503}, FakeReply{503}, FakeReply{503}, FakeReply{200, good}});
  e = get();
  EXPECT_TRUE(e.ok()) << e.technical();
  EXPECT_EQ(m.version, "v1");
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 5);

  // The single 500 answers every attempt. The count going from 5 to 9 shows that getJSON gives up
  // after the fourth and reports the last status.
  svc.sequence("GET /game/manifest.json", {FakeReply{500}});
  e = get();
  EXPECT_EQ(e.kind(), ErrorKind::httpStatus);
  EXPECT_EQ(texts::reason(e), "HTTP 500");
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 9);

  // A 9 MiB document: decoding fails at the 8 MiB limit, with no further attempt.
  std::string big = "{\"version\":\"" + std::string(9 << 20, 'v') + "\"}";
  svc.sequence("GET /game/manifest.json", {FakeReply{200, big}});
  EXPECT_EQ(get().kind(), ErrorKind::badManifest);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 10);

  // A body that is not JSON also fails at once.
  svc.sequence("GET /game/manifest.json", {FakeReply{200, "<html>"}});
  EXPECT_EQ(get().kind(), ErrorKind::badManifest);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), 11);
}

// needed() gets only the folder and the release, so no fake service runs here and the address is a
// mere filler. What it compares is the size on disk and the hash in the local manifest; file
// contents are not hashed.
TEST(Needed, ComparesSizeAndRecordedHashOnly) {
  LauncherFixture f("http://127.0.0.1:1");
  Manifest remote = release("v2", {{"a.txt", "aaaa"}, {"b/b.txt", "bbbb"}, {"c.txt", "cccc"}, {"d.txt", "dddd"}});
  writeFile(f.installDir() / "a.txt", "aaaa");
  writeFile(f.installDir() / "b" / "b.txt", "bbb");   // wrong size
  writeFile(f.installDir() / "c.txt", "CCCC");        // changed content, same size: not noticed
  // No local manifest: every file counts as needed, even when present.
  Needed n = needed(f.installDir(), remote);
  EXPECT_EQ(n.files.size(), 4u);

  // The recorded hashes now all equal the release's, so only a missing file or a wrong size can
  // still make a file needed. That is why c.txt, with other content of the same 4 bytes, is passed
  // over.
  Manifest local = remote;
  ASSERT_TRUE(platform::writeFileAtomic(f.installDir() / ".manifest.json", manifestJSON(local), 0644,
                                        ignoredError));
  n = needed(f.installDir(), remote);
  // An ASSERT, because the next lines index into the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(n.files.size(), 2u);
  EXPECT_EQ(n.files[0]->path, "b/b.txt");  // in the manifest's order
  EXPECT_EQ(n.files[1]->path, "d.txt");    // missing
  // Two files of 4 bytes each by the release's sizes. The 3 bytes of b.txt already on disk are not
  // subtracted.
  EXPECT_EQ(n.bytes, 8);
}

// One launcher goes through all the steps, so each also shows what a check does to the record the
// previous one left. apiCheck has finished its work when it returns, so the snapshots need no
// waiting.
TEST(Check, ReportsFiguresAndWordsFailures) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;

  svc.sequence("GET /game/manifest.json", {FakeReply{404}});
  l.installer.apiCheck(post());
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.state, "error");
  EXPECT_EQ(p.error, "אין חיבור לשרת העדכונים: עוד לא פורסמה גרסה של המשחק");
  // A failed check must not count as a check: the figures would otherwise look current although no
  // manifest was read.
  EXPECT_FALSE(p.checked);

  // An empty release needs no files. This successful check also has to clear the error text left
  // by the 404 above.
  serve(svc, release("v1", {}), {});
  l.installer.apiCheck(post());
  p = l.status.snapshot();
  EXPECT_EQ(p.state, "idle");
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.checked);
  EXPECT_EQ(p.remoteVersion, "v1");
  EXPECT_EQ(p.needFiles, 0);

  serve(svc, release("v2", kRelease), kRelease);
  auto reply = l.installer.apiCheck(post());
  EXPECT_EQ(reply.status, 200);
  // The install folder is empty and has no local manifest, so all three files are needed, 700031
  // bytes in all. The text match also fixes the names and the order of these JSON fields.
  EXPECT_NE(reply.body.find("\"remoteVersion\":\"v2\",\"needBytes\":700031,\"needFiles\":3"), std::string::npos)
      << reply.body;

  // While a download runs, a check changes nothing and fetches nothing.
  int before = svc.count("GET /game/manifest.json");
  // The state is set by hand and no download really runs; the state alone must hold the check
  // back.
  l.status.update([](Progress& q) { q.state = "downloading"; });
  reply = l.installer.apiCheck(post());
  EXPECT_NE(reply.body.find("\"state\":\"downloading\""), std::string::npos);
  EXPECT_EQ(svc.count("GET /game/manifest.json"), before);
}

// The check begins while the launcher is idle and waits 300 ms for its reply; at about 100 ms
// another task takes the state. When the check ends it may store its figures but must not put the
// state back to idle.
TEST(Check, NeverHidesATaskThatStartedMeanwhile) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  FakeReply slow{200, manifestJSON(release("v3", kRelease))};
  slow.delay = std::chrono::milliseconds(300);
  svc.sequence("GET /game/manifest.json", {slow});
  std::thread checker([&] { l.installer.apiCheck(post()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  l.status.update([](Progress& q) { q.state = "publishing"; });
  // Only after the join has the check written its result. A snapshot taken earlier would pass
  // without testing anything.
  checker.join();
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.state, "publishing");
  EXPECT_EQ(p.remoteVersion, "v3");  // the figures are stored all the same
  EXPECT_EQ(p.needFiles, 3);
}

// Three updates run on one install folder: a fresh install, an update with one changed file, and
// one that fails. Each starts from what the one before left on disk, and the service's request
// counts run on through all three.
TEST(Download, InstallsVerifiesCleansAndCommitsLast) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  Manifest m = release("v1", kRelease);
  serve(svc, m, kRelease);
  // Left-overs: a player's file, a stale part file, and the launcher's own two files.
  writeFile(f.installDir() / "screenshots" / "mine.txt", "player file");
  writeFile(f.installDir() / "web" / "index.html.part", "stale");
  writeFile(f.installDir() / "config.json", "{}");
  writeFile(f.installDir() / "junk.txt", "x");
  fs::create_symlink("/etc", f.installDir() / "link-out");

  // The state is already "downloading" in the route's own reply, before any file has arrived. The
  // work goes on in the background, so the results below are read only after waitForTask.
  auto reply = l.installer.apiUpdate(post());
  EXPECT_NE(reply.body.find("\"state\":\"downloading\""), std::string::npos);
  Progress p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.total, 700031);
  EXPECT_EQ(p.done, 700031);
  EXPECT_EQ(p.needFiles, 0);
  EXPECT_EQ(p.needBytes, 0);
  // The last entry of the release; its name stays in the record after the download has ended.
  EXPECT_EQ(p.file, "data/levels/one.bin");
  for (const auto& [path, content] : kRelease) EXPECT_EQ(slurp(targetPath(f.installDir(), path)), content) << path;
  // The local manifest must be the release's byte for byte, since the next update compares against
  // the hashes recorded in it.
  EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(m));
  EXPECT_EQ(slurp(f.installDir() / "config.json"), "{}");
  EXPECT_FALSE(fs::exists(f.installDir() / "screenshots" / "mine.txt"));
  EXPECT_TRUE(fs::is_directory(f.installDir() / "screenshots"));  // folders stay
  EXPECT_FALSE(fs::exists(f.installDir() / "web" / "index.html.part"));
  EXPECT_FALSE(fs::exists(f.installDir() / "junk.txt"));
  EXPECT_FALSE(fs::is_symlink(f.installDir() / "link-out"));  // removed as an entry
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc/passwd"));  // never followed
  struct stat st;
  ASSERT_EQ(::stat((f.installDir() / ".manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An update fetches only what changed; nothing needed still rewrites the local manifest.
  auto changed = kRelease;
  // Only the second file changes, to 20 bytes, and these 20 are the whole total expected below.
  // The other two keep their hashes and so must not be requested again.
  changed[1].second = "<html>game v2</html>";
  Manifest m2 = release("v2", changed);
  serve(svc, m2, changed);
  // Game.exe has the same hash in both releases, so its count already includes the first install's
  // request. The check below compares with this number rather than with zero.
  int before = svc.count("GET /game/blob/" + m2.files[0].sha256);
  l.installer.apiUpdate(post());
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.total, int64_t(changed[1].second.size()));
  EXPECT_EQ(svc.count("GET /game/blob/" + m2.files[0].sha256), before);
  EXPECT_EQ(svc.count("GET /game/blob/" + m2.files[1].sha256), 1);
  EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(m2));

  // Without the local manifest every file counts as needed. Game.exe is deleted as well, so it has
  // to come from the service, where its blob now answers only with 500 and the update fails.
  fs::remove(f.installDir() / ".manifest.json");
  writeFile(f.installDir() / "extra.txt", "x");
  svc.on("GET /game/blob/" + m2.files[0].sha256, [](const testing::FakeRequest&) { return FakeReply{500}; });
  fs::remove(f.installDir() / "Game.exe");
  l.installer.apiUpdate(post());
  p = testing::waitForTask(l.status);
  EXPECT_EQ(p.state, "error");
  EXPECT_TRUE(fs::exists(f.installDir() / "extra.txt"));  // no clean-up after a failure
}

// One way a blob request can go wrong and the outcome expected of it. An empty `error` means the
// reason's wording is not fixed, and only the prefix naming the file is compared.
struct BlobFault {
  const char* name;
  FakeReply reply;
  std::string error;  // after "ההורדה של Game.exe נכשלה: "
  // Whether the part file is still there after the last attempt, ready to be continued by a later
  // update.
  bool partLeft;
};

// Each fault meets an install folder that already records an older release. Whatever goes wrong
// with the blob, that record must stay untouched, or a failed update would pass for an installed
// one.
TEST(Download, BlobFaultsEndInTheirErrorsAndKeepTheCommitRecord) {
  const std::string content(300000, 'g');
  // 300005 bytes against the 300000 the manifest promises, so this ends as a size error.
  auto longer = FakeReply{200, content + "extra"};
  // The right length with other bytes: only the hash can tell it from the real blob.
  auto wrong = FakeReply{200, std::string(content.size(), 'h')};
  // This reply ends properly after 1000 bytes, so its bytes are judged as they are, fail, and are
  // thrown away. The "drop" reply brings the same 1000 bytes but breaks off, which counts as an
  // interrupted transfer and keeps them.
  auto shorter = FakeReply{200, content.substr(0, 1000)};
  auto stall = FakeReply{200, content};
  stall.sendBytes = 1000;
  stall.stallAfterSend = true;
  auto drop = FakeReply{200, content};
  drop.sendBytes = 1000;
  drop.dropAfterSend = true;
  BlobFault faults[] = {
      {"longer", longer, "גודל קובץ שגוי", false},
      {"wrong content", wrong, "בדיקת שלמות נכשלה", false},
      {"shorter", shorter, "בדיקת שלמות נכשלה", false},
      {"status", FakeReply{503, "busy"}, "HTTP 503", false},
      {"stall", stall, "", true},
      {"drop", drop, "", true},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    Launcher& l = *f.launcher;
    Manifest old = release("old", {{"Game.exe", "old"}});
    ASSERT_TRUE(platform::writeFileAtomic(f.installDir() / ".manifest.json", manifestJSON(old), 0644,
                                          ignoredError));
    Manifest m = release("v1", {{"Game.exe", content}});
    // Publishes the manifest without any blob; the next line supplies the faulty reply for the
    // only one.
    serve(svc, m, {});
    svc.on("GET /game/blob/" + m.files[0].sha256, [r = fault.reply](const testing::FakeRequest&) { return r; });
    l.installer.apiUpdate(post());
    Progress p = testing::waitForTask(l.status);
    EXPECT_EQ(p.state, "error");
    const std::string prefix = "ההורדה של Game.exe נכשלה: ";
    EXPECT_EQ(p.error.substr(0, prefix.size()), prefix);
    if (!fault.error.empty()) { EXPECT_EQ(p.error, prefix + fault.error); }
    // The same fault answers every attempt, so the count is the full number of attempts for one
    // file: the first and four repeats.
    EXPECT_EQ(svc.count("GET /game/blob/" + m.files[0].sha256), 5);
    EXPECT_EQ(fs::exists(partPath(f.installDir(), m.files[0])), fault.partLeft);
    EXPECT_EQ(slurp(f.installDir() / ".manifest.json"), manifestJSON(old));
  }
}

// The middle reply is complete but only 10 bytes long. Those bytes must be discarded, as in the
// "shorter" case above, or the third attempt would build on them and fail its hash check.
TEST(Download, RetriesAFileThenGoesOn) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Manifest m = release("v1", kRelease);
  serve(svc, m, kRelease);
  svc.sequence("GET /game/blob/" + m.files[2].sha256,
               {FakeReply{500}, FakeReply{200, std::string(10, 'z')}, FakeReply{200, kRelease[2].second}});
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(svc.count("GET /game/blob/" + m.files[2].sha256), 3);
  EXPECT_EQ(slurp(f.installDir() / "data" / "levels" / "one.bin"), kRelease[2].second);
}

// The bad path sits between two good files, which shows when it is refused: Game.exe before it is
// installed, z.txt after it is not, and no local manifest is written. The paths cover a parent
// step, a name that merely starts with two dots, a drive, an absolute path and a Windows device
// name.
TEST(Download, StopsAtAnUnsafePathAfterFetchingWhatCameBefore) {
  for (const char* bad : {"../evil.exe", "web/..hidden", "C:/x.exe", "/abs.exe", "CON.txt"}) {
    SCOPED_TRACE(bad);
    FakeService svc;
    LauncherFixture f(svc.url());
    auto files = std::vector<std::pair<std::string, std::string>>{{"Game.exe", "first"}, {bad, "evil"}, {"z.txt", "z"}};
    serve(svc, release("v1", files), files);
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.error, "קובץ לא חוקי ברשימת הקבצים");
    EXPECT_EQ(slurp(f.installDir() / "Game.exe"), "first");
    EXPECT_FALSE(fs::exists(f.installDir() / "z.txt"));
    EXPECT_FALSE(fs::exists(f.installDir() / ".manifest.json"));
    EXPECT_FALSE(fs::exists(f.root / "TAVU" / "evil.exe"));
  }
}

TEST(Download, ReportsProgressAndSpeedWhileBytesArrive) {
  FakeService svc;
  // The second reply waits 300 ms before its first byte: a stall limit well above that, so the download
  // is not refused as stalled on a slow (sanitized) build.
  Timings timings = testing::fastTimings();
  timings.blobStallLimit = Millis(3000);
  LauncherFixture f(svc.url(), timings);
  const std::string big(4 << 20, 'b');
  Manifest m = release("v1", {{"Game.exe", big}});
  serve(svc, m, {});
  // The blob arrives slowly enough to be watched.
  FakeReply first{200, big};
  first.sendBytes = 1 << 20;
  first.dropAfterSend = true;
  FakeReply full{200, big};
  full.delay = std::chrono::milliseconds(300);
  svc.sequence("GET /game/blob/" + m.files[0].sha256, {first, full});
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  // Counts the whole blob, the first attempt's 1 MiB included, because progress reports the bytes
  // held and not those of the current transfer.
  EXPECT_EQ(p.done, int64_t(big.size()));
  EXPECT_GT(p.speed, 0);  // the whole download took more than 0.2 s
}

TEST(Play, WritesTheConfigAndStartsTheGameInTheInstallFolder) {
  LauncherFixture f("https://service.example");
  Launcher& l = *f.launcher;
  net::Request r = post();
  // Without Game.exe the request is refused before anything is written, so no config file appears
  // either.
  EXPECT_EQ(l.installer.apiPlay(r).body, "המשחק לא מותקן\n");
  EXPECT_FALSE(fs::exists(f.installDir() / "config.json"));

  // A stand-in game that records its folder, its arguments and the config it was given.
  writeFile(f.installDir() / "Game.exe",
            "#!/bin/sh\necho \"$PWD|$#|$(cat config.json)\" >> ran.txt\n");
  // `token` is what config.json must hold. A body that is empty or does not decode still starts
  // the game, with an empty token, and the last row shows that the key is matched regardless of
  // case.
  struct Case {
    std::string body;
    std::string token;
  } cases[] = {
      {"", ""},
      {"not json", ""},
      {"{\"token\":\"abc<&>\"}", "abc<&>"},
      {"{\"token\":\"" + std::string(9000, 't') + "\"}", ""},  // cut at 8,192 bytes: does not decode
      {"{\"TOKEN\":\"upper\"}", "upper"},
  };
  for (const auto& c : cases) {
    // The script appends to ran.txt. A file left from the previous case would end the wait below
    // at once and add an extra line to the comparison.
    fs::remove(f.installDir() / "ran.txt");
    // The route is called directly, so the test applies the body limit itself. The long body has
    // 9012 bytes and loses its closing quote and brace here.
    r.body = c.body.substr(0, kPlayBodyLimit);
    auto reply = l.installer.apiPlay(r);
    ASSERT_EQ(reply.status, 204) << reply.body;
    // Built with the launcher's own encoder, so characters such as < and & are compared in
    // whatever form that encoder writes them.
    net::Json expected = net::Json::object();
    expected["server"] = "https://service.example";
    expected["token"] = c.token;
    std::string config = net::encodeJSON(expected).value();
    EXPECT_EQ(slurp(f.installDir() / "config.json"), config);
    struct stat st;
    ASSERT_EQ(::stat((f.installDir() / "config.json").c_str(), &st), 0);
    // Readable by the owner alone, because the file holds the player's token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The route replies without waiting for the game, so the test polls for up to 2 seconds (200
    // times 10 ms).
    for (int i = 0; i < 200 && !fs::exists(f.installDir() / "ran.txt"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates ran.txt before it writes the line into it, so the file's existence is not
    // enough; the tasks must end before it is read.
    f.launcher->tasks.waitAll();
    // The path is made canonical because the shell reports its folder with links resolved. The 0
    // is the number of arguments the game was given.
    EXPECT_EQ(slurp(f.installDir() / "ran.txt"), fs::canonical(f.installDir()).string() + "|0|" + config + "\n");
  }

  // Game.exe exists, so this is not the "not installed" refusal from the start of the test: the
  // start itself has to fail.
  writeFile(f.installDir() / "Game.exe", "");
  fs::permissions(f.installDir() / "Game.exe", fs::perms::owner_read, fs::perm_options::replace);
  r.body = "{}";
  auto reply = l.installer.apiPlay(r);
  // An empty file is no program: the platform's reason follows the text.
  EXPECT_EQ(reply.status, 500);
  // Finding the text at position 0 means the reply starts with it. The system's reason after it
  // may differ between machines and is left unchecked.
  EXPECT_EQ(reply.body.rfind("לא הצלחתי להפעיל את המשחק: ", 0), 0u) << reply.body;
}

// Three states are set by hand in turn: a download refuses the uninstall, a publish lets it
// through but keeps its own progress, and a finished error is wiped completely.
TEST(Uninstall, EmptiesTheFolderResetsTheRecordAndSparesAPublish) {
  LauncherFixture f("http://127.0.0.1:1");
  Launcher& l = *f.launcher;
  writeFile(f.installDir() / "Game.exe", "x");
  writeFile(f.installDir() / "sub" / "a.txt", "x");

  l.status.update([](Progress& p) { p.state = "downloading"; });
  auto reply = l.installer.apiUninstall(post());
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, "busy\n");
  EXPECT_TRUE(fs::exists(f.installDir() / "Game.exe"));

  // One record mixes two owners: state, done, total and file belong to the running publish and
  // must survive, while checked, remoteVersion and needFiles describe the installation and must be
  // reset.
  l.status.update([](Progress& p) {
    p.state = "publishing";
    p.done = 10;
    p.total = 20;
    p.file = "web/x";
    p.checked = true;
    p.remoteVersion = "v1";
    p.needFiles = 3;
  });
  l.installer.apiUninstall(post());
  Progress p = l.status.snapshot();
  EXPECT_EQ(p.state, "publishing");
  EXPECT_EQ(p.done, 10);
  EXPECT_EQ(p.file, "web/x");
  EXPECT_FALSE(p.checked);
  EXPECT_EQ(p.remoteVersion, "");
  EXPECT_EQ(p.needFiles, 0);
  // The folder itself stays; only its contents go, subfolders included.
  EXPECT_TRUE(fs::is_directory(f.installDir()));
  EXPECT_TRUE(fs::is_empty(f.installDir()));

  l.status.update([](Progress& q) {
    q.state = "error";
    q.error = "x";
    q.note = "n";
  });
  reply = l.installer.apiUninstall(post());
  EXPECT_EQ(reply.status, 200);
  // The complete progress object is compared as one text, so a field that is added, renamed or
  // reordered has to be changed here too.
  EXPECT_NE(reply.body.find("\"progress\":{\"state\":\"idle\",\"done\":0,\"total\":0,\"file\":\"\",\"speed\":0,"
                            "\"error\":\"\",\"errorKind\":\"\",\"remoteVersion\":\"\",\"needBytes\":0,\"needFiles\":0,"
                            "\"fetchBytes\":0,\"checked\":false,\"note\":\"\",\"offline\":false,\"inFlight\":0}"),
            std::string::npos)
      << reply.body;
}

}  // namespace
}  // namespace tavu::install
