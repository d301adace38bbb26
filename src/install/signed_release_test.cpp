// Signed releases against a scripted game service: with a release key, only a manifest signed with its
// private key installs, and never one older than the installed release; every refusal comes before any
// file is fetched.
#include <gtest/gtest.h>

#include "common/ecdsa.h"
#include "common/sha256.h"
#include "core/manifest.h"
#include "install/api.h"
#include "install/signed_release.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/release.h"
#include "testing/launcher_fixture.h"

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::LauncherFixture;

using testing::Files;
const Files kFiles = {{"Game.exe", "MZ signed game"}, {"web/index.html", "<html>signed</html>"}};

Manifest makeManifest(const std::string& version) { return testing::release(version, kFiles); }

net::Request post() {
  net::Request r;
  r.method = "POST";
  return r;
}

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

// Serves this manifest text and signature (nullopt: the release is unsigned, 404), and the blobs.
void serve(FakeService& svc, const std::string& manifest, std::optional<std::string> signature) {
  svc.on("GET /game/manifest.json", [manifest](const FakeRequest&) { return FakeReply{200, manifest, "application/json"}; });
  svc.on("GET /game/manifest.sig", [signature](const FakeRequest&) {
    return signature ? FakeReply{200, *signature} : FakeReply{404, "{\"error\":\"not signed\"}"};
  });
  std::vector<std::string> contents;
  for (const auto& f : kFiles) contents.push_back(f.second);
  svc.serveBlobs(contents);
}

int blobRequests(const FakeService& svc) {
  int n = 0;
  for (const auto& r : svc.requests())
    if (r.target.rfind("/game/blob/", 0) == 0) n++;
  return n;
}

TEST(SignedRelease, OnlyTheOwnersSignatureOverTheExactBytesInstalls) {
  const KeyPair owner, other;
  const std::string installed = "2026.12.15-1432-aaaaaa";
  const std::string text = manifestJSON(makeManifest("2026.12.15-1500-bbbbbb"));
  const std::string signature = owner.sign(text);
  std::string changedText = text, changedSig = signature;
  changedText[text.find("1500")] = '2';  // one byte of the manifest
  changedSig[changedSig.size() / 2] ^= 0x01;  // one byte of the signature
  const std::string older = manifestJSON(makeManifest("2026.12.14-2359-cccccc"));

  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> signature;
    std::string error;  // empty: installs
  } cases[] = {
      {"valid", text, signature, ""},
      {"one byte of the manifest changed", changedText, signature, "החתימה של הגרסה אינה תקינה"},
      {"one byte of the signature changed", text, changedSig, "החתימה של הגרסה אינה תקינה"},
      {"signature missing", text, std::nullopt, "החתימה של הגרסה אינה תקינה"},
      {"empty signature", text, std::string(), "החתימה של הגרסה אינה תקינה"},
      {"signed by another key", text, other.sign(text), "החתימה של הגרסה אינה תקינה"},
      {"older than the installed release", older, owner.sign(older), "הגרסה בשרת ישנה מהגרסה המותקנת"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), testing::fastTimings(), 47299, owner.publicPem);
    Launcher& l = *f.launcher;
    std::string ignored;
    ASSERT_TRUE(platform::writeFileAtomic(f.installDir() / ".manifest.json", manifestJSON(makeManifest(installed)),
                                          0644, ignored));
    serve(svc, c.manifest, c.signature);

    l.installer.apiCheck(post());
    Progress p = l.status.snapshot();
    EXPECT_EQ(p.state, c.error.empty() ? "idle" : "error");
    EXPECT_EQ(p.error, c.error);

    l.installer.apiUpdate(post());
    p = testing::waitForTask(l.status);
    if (c.error.empty()) {
      ASSERT_EQ(p.state, "done") << p.error;
      for (const auto& [path, content] : kFiles) EXPECT_EQ(platform::readFile(f.installDir() / path), content);
      EXPECT_EQ(localManifest(f.installDir())->version, "2026.12.15-1500-bbbbbb");
    } else {
      EXPECT_EQ(p.state, "error");
      EXPECT_EQ(p.error, c.error);
      EXPECT_EQ(blobRequests(svc), 0);
      EXPECT_EQ(localManifest(f.installDir())->version, installed);
      EXPECT_FALSE(p.checked);  // nothing of the refused release was stored
      EXPECT_EQ(p.remoteVersion, "");
    }
  }
}

TEST(SignedRelease, WithoutAKeyUnsignedReleasesInstallAndNoSignatureIsAsked) {
  FakeService svc;
  LauncherFixture f(svc.url());
  serve(svc, manifestJSON(makeManifest("2026.12.15-1500-bbbbbb")), std::nullopt);
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(svc.count("GET /game/manifest.sig"), 0);
}

TEST(SignedRelease, AFailureToReachTheSignatureIsAConnectionFailure) {
  const KeyPair owner;
  FakeService svc;
  LauncherFixture f(svc.url(), testing::fastTimings(), 47299, owner.publicPem);
  const std::string text = manifestJSON(makeManifest("2026.12.15-1500-bbbbbb"));
  serve(svc, text, owner.sign(text));
  svc.sequence("GET /game/manifest.sig", {FakeReply{503, "busy"}});
  f.launcher->installer.apiCheck(post());
  EXPECT_EQ(f.launcher->status.snapshot().error, "אין חיבור לשרת העדכונים: HTTP 503");
  EXPECT_EQ(svc.count("GET /game/manifest.sig"), 4);  // retried like the manifest
}

// The manifest's text with the publisher's "published" member (UTC seconds) added at its end.
std::string publishedAt(const std::string& version, int64_t published) {
  std::string text = manifestJSON(makeManifest(version));
  text.insert(text.size() - 1, ",\"published\":" + std::to_string(published));
  return text;
}

// When both releases carry "published", it alone decides: a hotfix published a minute later on a machine
// two time zones west (an earlier-looking version) installs, and a release published no later than the
// installed one is refused whatever its version says. With the member missing on either side, the
// versions' minutes decide as before. The installed record keeps the member.
TEST(SignedRelease, ThePublishedTimeDecidesWhenBothReleasesCarryIt) {
  const KeyPair owner;
  const int64_t at = 1797345120;  // the installed release's publishing time
  const std::string installedVersion = "2026.12.15-1432-aaaaaa";
  const std::string rollback = "הגרסה בשרת ישנה מהגרסה המותקנת";
  struct Case {
    const char* name;
    std::string installed;
    std::string remote;
    std::string error;  // empty: installs
  } cases[] = {
      {"a hotfix a minute later from two time zones west", publishedAt(installedVersion, at),
       publishedAt("2026.12.15-1233-bbbbbb", at + 60), ""},
      {"published earlier, with a later-looking version", publishedAt(installedVersion, at),
       publishedAt("2026.12.15-1500-bbbbbb", at - 1), rollback},
      {"published in the same second, another version", publishedAt(installedVersion, at),
       publishedAt("2026.12.15-1500-bbbbbb", at), rollback},
      {"the installed record has no published time: the minutes decide",
       manifestJSON(makeManifest(installedVersion)), publishedAt("2026.12.15-1233-bbbbbb", at + 60), rollback},
      {"the release has no published time: the minutes decide", publishedAt(installedVersion, at),
       manifestJSON(makeManifest("2026.12.15-1500-bbbbbb")), ""},
      {"neither has one: an earlier minute is refused", manifestJSON(makeManifest(installedVersion)),
       manifestJSON(makeManifest("2026.12.15-1431-bbbbbb")), rollback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), testing::fastTimings(), 47299, owner.publicPem);
    Launcher& l = *f.launcher;
    std::string ignored;
    ASSERT_TRUE(platform::writeFileAtomic(f.installDir() / ".manifest.json", c.installed, 0644, ignored));
    serve(svc, c.remote, owner.sign(c.remote));
    l.installer.apiUpdate(post());
    Progress p = testing::waitForTask(l.status);
    if (c.error.empty()) {
      EXPECT_EQ(p.state, "done") << p.error;
      // The local record is the release as signed, "published" included, so the next release is
      // compared with it.
      EXPECT_EQ(platform::readFile(f.installDir() / ".manifest.json"), c.remote);
    } else {
      EXPECT_EQ(p.state, "error");
      EXPECT_EQ(p.error, c.error);
      EXPECT_EQ(blobRequests(svc), 0);
      EXPECT_EQ(platform::readFile(f.installDir() / ".manifest.json"), c.installed);
    }
  }
}

TEST(SignedRelease, OlderReleasesSortByTheirMinute) {
  struct Case {
    const char* remote;
    const char* installed;
    bool older;
  } cases[] = {
      {"2026.12.15-1431-ffffff", "2026.12.15-1432-000000", true},
      {"2025.12.31-2359-000000", "2026.01.01-0000-000000", true},
      {"2026.12.15-1432-000000", "2026.12.15-1432-ffffff", false},  // the same minute: not older
      {"2026.12.15-1433-000000", "2026.12.15-1432-ffffff", false},
      {"v1", "2026.12.15-1432-000000", false},  // another form is never older
      {"2026.12.15-1432-000000", "v9", false},
      {"2026.12.15-14x2-000000", "2026.12.15-1432-000000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(olderRelease(c.remote, c.installed), c.older) << c.remote << " " << c.installed;
}

}  // namespace
}  // namespace tavu::install
