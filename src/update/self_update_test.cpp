// The launcher update check and fetch against a scripted service: only a newer, correctly signed
// description is fetched; the executable is checked by size and hash before it is staged; every refusal
// leaves nothing staged; a broken-off fetch continues where it stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "common/ecdsa.h"
#include "common/der.h"
#include "common/sha256.h"
#include "core/texts.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "update/self_update.h"

namespace tavu::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;

struct KeyPair {
  std::string privatePem, publicPem;
  KeyPair() {
    std::string error;
    EXPECT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
  }
  std::string sign(const std::string& text) const {
    std::string sig, error;
    EXPECT_TRUE(ecdsa::sign(privatePem, text, sig, error)) << error;
    return sig;
  }
};

std::string describe(const std::string& version, const std::string& exe) {
  return "{\"version\":\"" + version + "\",\"launcher\":{\"path\":\"tavu-launcher.exe\",\"size\":" +
         std::to_string(exe.size()) + ",\"sha256\":\"" + sha256Hex(exe) +
         "\"},\"installer\":{\"path\":\"TAVU-Setup.exe\",\"size\":3,\"sha256\":\"" + sha256Hex("set") + "\"}}";
}

// A stand-in for the Authenticode check: a file "signed" by NAME holds "SIGNER=NAME;"; any other file is
// unsigned. Counts its calls.
struct FakeSigners {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  platform::SignerReader reader() const {
    return [calls = calls](const fs::path& file, std::string& reason) -> std::optional<std::string> {
      ++*calls;
      const std::string text = platform::readFile(file).value_or("");
      const size_t at = text.find("SIGNER=");
      const size_t end = at == std::string::npos ? at : text.find(';', at);
      if (end == std::string::npos) {
        reason = "not signed";
        return std::nullopt;
      }
      return text.substr(at + 7, end - at - 7);
    };
  }
};

int blobRequests(const FakeService& svc) {
  int n = 0;
  for (const auto& r : svc.requests()) n += r.target.rfind("/game/blob/", 0) == 0;
  return n;
}

// A launcher's update parts: program folder and data folder under a fresh root.
struct Updater {
  Updater(const std::string& serviceUrl, const std::string& key, fs::path rootFolder = {})
      : root(rootFolder.empty() ? testing::freshFolder("selfupdate") : rootFolder),
        config(testing::testConfig(root, serviceUrl, 47298, testing::fastTimings())),
        log(config.dataDir / "launcher.log") {
    config.releasePublicKey = key;
    config.program = root / "program" / "tavu-launcher.exe";
    config.launcherVersion = "3.2.0";
    config.selfUpdate = true;
    fs::create_directories(config.program.parent_path());
    update = std::make_unique<SelfUpdate>(TaskContext{config, status, http, tasks, log});
  }
  ~Updater() {
    update.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  Config config;
  Status status;
  platform::HttpClient http;
  Tasks tasks;
  Log log;
  std::unique_ptr<SelfUpdate> update;
};

void serve(FakeService& svc, const std::string& description, std::optional<std::string> signature,
           const std::vector<std::string>& blobs) {
  svc.on("GET /launcher/manifest.json", [description](const FakeRequest&) { return FakeReply{200, description, "application/json"}; });
  svc.on("GET /launcher/manifest.sig", [signature](const FakeRequest&) {
    return signature ? FakeReply{200, *signature} : FakeReply{404, "{\"error\":\"not signed\"}"};
  });
  svc.serveBlobs(blobs);
}

TEST(LauncherUpdateVersions, OnlyALaterVersionIsNewer) {
  EXPECT_TRUE(newerVersion("3.2.1", "3.2.0"));
  EXPECT_TRUE(newerVersion("3.10.0", "3.9.9"));  // by number, not by text
  EXPECT_TRUE(newerVersion("4", "3.99.99"));
  EXPECT_FALSE(newerVersion("3.2.0", "3.2.0"));
  EXPECT_FALSE(newerVersion("3.2", "3.2.0"));  // a missing number is 0
  EXPECT_FALSE(newerVersion("3.1.9", "3.2.0"));
  for (const char* bad : {"", "3..1", "3.2.x", "v3.3", "3.3.0-beta", "1234567890.0", ".3", "3."})
    EXPECT_FALSE(newerVersion(bad, "1.0.0")) << bad;
}

TEST(LauncherUpdateVersions, DescriptionDecoding) {
  Description d;
  std::string reason;
  ASSERT_TRUE(parseDescription(describe("3.3.0", "MZ new"), d, reason)) << reason;
  EXPECT_EQ(d.version, "3.3.0");
  EXPECT_EQ(d.launcher.size, 6);
  EXPECT_EQ(d.launcher.sha256, sha256Hex("MZ new"));
  for (const std::string& bad : {std::string("[]"), std::string("{\"version\":\"3.3.0\"}"),
                                std::string("{\"version\":\"new\",\"launcher\":{\"size\":1,\"sha256\":\"") + sha256Hex("x") + "\"}}",
                                std::string("{\"version\":\"3.3.0\",\"launcher\":{\"size\":0,\"sha256\":\"") + sha256Hex("x") + "\"}}",
                                std::string("{\"version\":\"3.3.0\",\"launcher\":{\"size\":1,\"sha256\":\"ABC\"}}")})
    EXPECT_FALSE(parseDescription(bad, d, reason)) << bad;
}

// The table: what the service offers, and what the check ends with.
TEST(LauncherUpdate, CheckTable) {
  const KeyPair owner, other;
  const std::string exe = "MZ the new launcher " + std::string(300000, 'n');
  const std::string newer = describe("3.3.0", exe);
  std::string tampered = newer;
  tampered.replace(tampered.find("3.3.0"), 5, "3.4.0");

  struct Case {
    const char* name;
    std::string description;
    std::optional<std::string> signature;
    bool withKey;
    std::string version, error, setup;  // the state afterwards
    bool ready;
    int blobs;  // blob requests made
    bool ok = true;
    // Without a key: the running executable's content, and the executable served (empty: `exe`), read by
    // the stand-in signer check; no running executable: the system's check (none on this system).
    std::optional<std::string> running = std::nullopt;
    std::string served = "";
  };
  const std::string setupAddress = "/launcher/setup";
  const std::string byOwner = "MZ the new launcher SIGNER=owner;" + std::string(300000, 'o');
  const std::string byOther = "MZ the new launcher SIGNER=other;" + std::string(300000, 'o');
  const std::string runningByOwner = "MZ the running launcher SIGNER=owner;";
  const std::vector<Case> cases = {
      {"newer, signed", newer, owner.sign(newer), true, "3.3.0", "", "", true, 1},
      {"newer, signature in base64", newer, der::base64Encode(owner.sign(newer)), true, "3.3.0", "", "", true, 1},
      {"same version", describe("3.2.0", exe), owner.sign(describe("3.2.0", exe)), true, "", "", "", false, 0},
      {"lower version", describe("3.1.9", exe), owner.sign(describe("3.1.9", exe)), true, "", "", "", false, 0},
      {"not a version", describe("3.x.0", exe), owner.sign(describe("3.x.0", exe)), true, "", "", "", false, 0, false},
      {"unsigned", newer, std::nullopt, true, "", std::string(texts::kLauncherUpdateBadSignature), "", false, 0},
      {"signed by another key", newer, other.sign(newer), true, "", std::string(texts::kLauncherUpdateBadSignature), "", false, 0},
      {"description changed after signing", tampered, owner.sign(newer), true, "", std::string(texts::kLauncherUpdateBadSignature), "", false, 0},
      {"no built-in key: the installer is offered", newer, std::nullopt, false, "3.3.0", "", setupAddress, false, 0},
      {"no built-in key, same version", describe("3.2.0", exe), std::nullopt, false, "", "", "", false, 0},
      {"no key: signed by the running launcher's signer", describe("3.3.0", byOwner), std::nullopt, false, "3.3.0", "",
       "", true, 1, true, runningByOwner, byOwner},
      {"no key: signed by another signer", describe("3.3.0", byOther), std::nullopt, false, "3.3.0", "", setupAddress,
       false, 1, false, runningByOwner, byOther},
      {"no key: the new executable unsigned", newer, std::nullopt, false, "3.3.0", "", setupAddress, false, 1, false,
       runningByOwner},
      {"no key: the running launcher unsigned", describe("3.3.0", byOwner), std::nullopt, false, "3.3.0", "",
       setupAddress, false, 0, true, "MZ the running launcher", byOwner},
      {"key: the signer check is not asked", newer, owner.sign(newer), true, "3.3.0", "", "", true, 1, true,
       "MZ the running launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string served = c.served.empty() ? exe : c.served;
    FakeService svc;
    serve(svc, c.description, c.signature, {served});
    Updater u(svc.url(), c.withKey ? owner.publicPem : "");
    FakeSigners signers;
    if (c.running) {
      std::string error;
      ASSERT_TRUE(platform::writeFileAtomic(u.config.program, *c.running, 0755, error)) << error;
      u.update->setSignerReader(signers.reader());
    }
    Error e = u.update->checkNow();
    const LauncherUpdate s = u.status.launcherUpdate();
    EXPECT_EQ(s.version, c.version);
    EXPECT_EQ(s.ready, c.ready);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.setup, c.setup.empty() ? "" : svc.url() + c.setup);
    EXPECT_EQ(blobRequests(svc), c.blobs);
    EXPECT_EQ(e.ok(), c.ok && c.error.empty()) << e.technical();
    Description staged;
    std::string reason;
    EXPECT_EQ(u.update->stagedReady(staged, reason), c.ready) << reason;
    if (c.ready) {
      EXPECT_EQ(platform::readFile(u.update->stagedProgram()).value_or(""), served);
      // Nothing but the executable and its description (and with a key, its signature) stays in the
      // staging folder.
      int entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(u.update->stagingDir())) entries++;
      EXPECT_EQ(entries, c.withKey ? 3 : 2);
    } else {
      EXPECT_FALSE(fs::exists(u.update->stagingDir()));
    }
    if (c.withKey) {
      EXPECT_EQ(*signers.calls, 0);  // with a key, the executable's signer is never asked
    }
    // A second check fetches nothing more (staged already, or refused already) and ends the same; an
    // executable refused for its signer is not fetched again, and that is no failure any more.
    EXPECT_EQ(u.update->checkNow().ok(), (c.ok && c.error.empty()) || (!c.withKey && c.running));
    EXPECT_EQ(blobRequests(svc), c.blobs);
    EXPECT_EQ(u.status.launcherUpdate().ready, c.ready);
    EXPECT_EQ(u.status.launcherUpdate().setup, s.setup);
  }
}

TEST(LauncherUpdate, AWrongExecutableIsRefusedAndNothingStays) {
  const KeyPair owner;
  const std::string exe = "MZ the new launcher " + std::string(200000, 'n');
  const std::string description = describe("3.3.0", exe);
  struct Case {
    const char* name;
    std::string served;
  };
  std::string flipped = exe;
  flipped[flipped.size() / 2] ^= 1;
  for (const Case& c : {Case{"one byte differs", flipped}, Case{"shorter", exe.substr(0, exe.size() - 10)},
                        Case{"longer", exe + "extra"}}) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    serve(svc, description, owner.sign(description), {});
    const std::string served = c.served;
    svc.on("GET /game/blob/" + sha256Hex(exe), [served](const FakeRequest& r) { return testing::blobReply(r, served); });
    Updater u(svc.url(), owner.publicPem);
    Error e = u.update->checkNow();
    EXPECT_TRUE(e.kind() == ErrorKind::integrity || e.kind() == ErrorKind::wrongSize) << e.technical();
    EXPECT_EQ(u.status.launcherUpdate().error, texts::kLauncherUpdateIntegrity);
    EXPECT_FALSE(u.status.launcherUpdate().ready);
    EXPECT_FALSE(fs::exists(u.update->stagingDir()));
  }
}

TEST(LauncherUpdate, AHalfFetchedExecutableContinuesWithARange) {
  const KeyPair owner;
  const std::string exe = "MZ resumable " + std::string(400000, 'r');
  const std::string description = describe("3.3.0", exe);
  FakeService svc;
  serve(svc, description, owner.sign(description), {});
  const std::string path = "/game/blob/" + sha256Hex(exe);
  int calls = 0;
  svc.on("GET " + path, [&](const FakeRequest& r) {
    FakeReply reply = testing::blobReply(r, exe);
    if (calls++ == 0) {
      reply.sendBytes = 150000;  // breaks off after this
      reply.dropAfterSend = true;
    }
    return reply;
  });
  Updater u(svc.url(), owner.publicPem);
  EXPECT_FALSE(u.update->checkNow().ok());
  EXPECT_FALSE(u.status.launcherUpdate().ready);
  EXPECT_EQ(u.status.launcherUpdate().error, "");  // a broken transfer is tried again without a word
  EXPECT_FALSE(fs::exists(u.update->stagedProgram()));
  const fs::path part = u.update->stagingDir() / (sha256Hex(exe) + ".part");
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 150000u);

  ASSERT_TRUE(u.update->checkNow().ok());
  EXPECT_TRUE(u.status.launcherUpdate().ready);
  EXPECT_EQ(platform::readFile(u.update->stagedProgram()).value_or(""), exe);
  const auto requests = svc.requests();
  ASSERT_EQ(requests.back().target, path);
  EXPECT_EQ(requests.back().headers.at("range"), "bytes=150000-");
  EXPECT_FALSE(fs::exists(part));
}

TEST(LauncherUpdate, ADescriptionThatChangesBetweenCheckAndFetch) {
  // The owner uploads 3.3.1 while 3.3.0 is being fetched: the executable of the verified description is
  // fetched by its hash; when the service no longer has it, or answers with other bytes, nothing is staged,
  // and the next check fetches the new one.
  const KeyPair owner;
  const std::string exeA = "MZ launcher A " + std::string(100000, 'a'), exeB = "MZ launcher B " + std::string(120000, 'b');
  const std::string a = describe("3.3.0", exeA), b = describe("3.3.1", exeB);
  for (bool otherBytes : {false, true}) {
    SCOPED_TRACE(otherBytes ? "the old hash answers with the new bytes" : "the old hash is gone");
    FakeService svc;
    std::mutex mu;
    std::string current = a;
    svc.on("GET /launcher/manifest.json", [&](const FakeRequest&) {
      std::lock_guard lock(mu);
      return FakeReply{200, current, "application/json"};
    });
    svc.on("GET /launcher/manifest.sig", [&](const FakeRequest&) {
      std::lock_guard lock(mu);
      return FakeReply{200, owner.sign(current)};
    });
    svc.on("GET /game/blob/" + sha256Hex(exeA), [&](const FakeRequest& r) {
      std::lock_guard lock(mu);
      current = b;  // the upload lands while this fetch runs
      return otherBytes ? testing::blobReply(r, exeB) : FakeReply{404, "{\"error\":\"no such blob\"}"};
    });
    svc.on("GET /game/blob/" + sha256Hex(exeB), [&](const FakeRequest& r) { return testing::blobReply(r, exeB); });
    Updater u(svc.url(), owner.publicPem);
    EXPECT_FALSE(u.update->checkNow().ok());
    EXPECT_FALSE(u.status.launcherUpdate().ready);
    EXPECT_FALSE(fs::exists(u.update->stagedProgram()));
    ASSERT_TRUE(u.update->checkNow().ok());
    const LauncherUpdate s = u.status.launcherUpdate();
    EXPECT_EQ(s.version, "3.3.1");
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(platform::readFile(u.update->stagedProgram()).value_or(""), exeB);
    EXPECT_EQ(platform::readFile(u.update->stagingDir() / kStagedDescription).value_or(""), b);
  }
}

TEST(LauncherUpdate, AStagedUpdateIsCheckedAgainBeforeTheSwap) {
  const KeyPair owner;
  const std::string exe = "MZ staged " + std::string(50000, 's');
  const std::string description = describe("3.3.0", exe);
  FakeService svc;
  serve(svc, description, owner.sign(description), {exe});
  Updater u(svc.url(), owner.publicPem);
  ASSERT_TRUE(u.update->checkNow().ok());
  Description d;
  std::string reason;
  ASSERT_TRUE(u.update->stagedReady(d, reason)) << reason;
  // One byte of the staged executable changes on the disk.
  std::string changed = exe;
  changed[5] ^= 1;
  std::string error;
  ASSERT_TRUE(platform::writeFileAtomic(u.update->stagedProgram(), changed, 0755, error)) << error;
  EXPECT_FALSE(u.update->stagedReady(d, reason));
  // A version that failed to start here is not fetched again.
  FakeService svc2;
  serve(svc2, description, owner.sign(description), {exe});
  Updater v(svc2.url(), owner.publicPem);
  ASSERT_TRUE(platform::writeFileAtomic(v.config.dataDir / kFailedFile, "{\"version\":\"3.3.0\"}", 0644, error));
  Updater w(svc2.url(), owner.publicPem, v.root);  // starts after the failure
  EXPECT_EQ(w.status.launcherUpdate().error, texts::kLauncherUpdateFailed);
  EXPECT_TRUE(w.update->checkNow().ok());
  EXPECT_EQ(blobRequests(svc2), 0);
  EXPECT_EQ(w.status.launcherUpdate().error, texts::kLauncherUpdateFailed);
  v.root.clear();
}

TEST(LauncherUpdate, WithoutAKeyTheStagedSignerIsCheckedAgain) {
  // Staged with the running launcher's signer; then the running launcher's signer changes (another
  // certificate, or none): the staged executable is no longer ready (the swap, at start or on restart,
  // checks this first).
  const std::string exe = "MZ staged SIGNER=owner;" + std::string(50000, 's');
  FakeService svc;
  serve(svc, describe("3.3.0", exe), std::nullopt, {exe});
  Updater u(svc.url(), "");
  FakeSigners signers;
  u.update->setSignerReader(signers.reader());
  std::string error;
  ASSERT_TRUE(platform::writeFileAtomic(u.config.program, "MZ running SIGNER=owner;", 0755, error)) << error;
  ASSERT_TRUE(u.update->checkNow().ok());
  Description d;
  std::string reason;
  ASSERT_TRUE(u.update->stagedReady(d, reason)) << reason;
  for (const char* running : {"MZ running SIGNER=other;", "MZ running"}) {
    SCOPED_TRACE(running);
    ASSERT_TRUE(platform::writeFileAtomic(u.config.program, running, 0755, error)) << error;
    EXPECT_FALSE(u.update->stagedReady(d, reason));
  }
}

// The restart is refused, and nothing swapped, while no update is ready, or while a download, a publish,
// a verify or the game runs.
TEST(LauncherUpdate, RestartIsRefusedWhileBusy) {
  struct Case {
    const char* name;
    bool ready;
    std::function<void(Status&)> busy;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"nothing ready", false, [](Status&) {}, texts::kLauncherNoUpdate},
      {"a download runs", true, [](Status& s) { s.update([](Progress&, Coordination& k) { k.downloadRunning = true; }); },
       texts::kLauncherRestartBusy},
      {"a publish runs", true, [](Status& s) { s.update([](Progress& p) { p.state = state::kPublishing; }); },
       texts::kLauncherRestartBusy},
      {"a verify runs", true, [](Status& s) { s.update([](Progress& p) { p.state = state::kVerifying; }); },
       texts::kLauncherRestartBusy},
      {"the game runs", true, [](Status& s) { s.updateGame([](GameRun& g) { g.started = 1; }); },
       texts::kLauncherRestartBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater u("http://127.0.0.1:9", "");
    u.status.updateLauncherUpdate([&](LauncherUpdate& l) {
      l.version = "3.3.0";
      l.ready = c.ready;
    });
    c.busy(u.status);
    net::Request r;
    r.method = "POST";
    r.path = "/api/launcher/restart";
    const net::Response reply = u.update->apiRestart(r);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, std::string(c.text) + "\n");
    EXPECT_FALSE(u.update->swapping());
  }
}

// A small tmpfs for the program folder, seen only by this test process (needs root).
bool privateVolume(const fs::path& volume, const std::string& size) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  fs::create_directories(volume);
  return mount("tmpfs", volume.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

void fillDisk(const fs::path& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string zeros(64 * 1024, '\0');
  while (write(fd, zeros.data(), zeros.size()) > 0) {
  }
  while (write(fd, zeros.data(), 1) == 1) {
  }
  close(fd);
}

TEST(LauncherUpdate, AFullDiskEndsWithATextAndNothingStaged) {
  const fs::path root = testing::freshFolder("selfupdate-disk");
  // Before any thread starts: the mount namespace is the calling thread's.
  if (!privateVolume(root, "24m")) {
    fs::remove_all(root);
    GTEST_SKIP() << "a tmpfs for the program folder needs root (unshare, mount)";
  }
  const KeyPair owner;
  const std::string exe = "MZ big " + std::string(4 << 20, 'b');
  const std::string description = describe("3.3.0", exe);
  {
    // Too little room to begin: nothing is asked for.
    // 10 MiB and the margin kept beside it do not fit into 24 MiB.
    const std::string large = "MZ large " + std::string(10 << 20, 'l');
    const std::string largeDescription = describe("3.3.0", large);
    FakeService svc;
    serve(svc, largeDescription, owner.sign(largeDescription), {large});
    Updater u(svc.url(), owner.publicPem, root / "b");
    Error e = u.update->checkNow();
    EXPECT_EQ(e.kind(), ErrorKind::noSpace) << e.technical();
    EXPECT_EQ(u.status.launcherUpdate().error, texts::kLauncherUpdateDiskFull);
    EXPECT_EQ(blobRequests(svc), 0);
    EXPECT_FALSE(fs::exists(u.update->stagingDir()));
    u.root.clear();
  }
  {
    // The disk fills while the executable arrives.
    FakeService svc;
    serve(svc, description, owner.sign(description), {});
    svc.on("GET /game/blob/" + sha256Hex(exe), [&](const FakeRequest& r) {
      fillDisk(root / "filler");
      return testing::blobReply(r, exe);
    });
    Updater u(svc.url(), owner.publicPem, root / "a");
    Error e = u.update->checkNow();
    EXPECT_EQ(e.kind(), ErrorKind::noSpace) << e.technical();
    EXPECT_EQ(u.status.launcherUpdate().error, texts::kLauncherUpdateDiskFull);
    EXPECT_FALSE(fs::exists(u.update->stagingDir()));
    EXPECT_EQ(blobRequests(svc), 1);
    u.root.clear();
  }
  umount2(root.c_str(), MNT_DETACH);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavu::update
