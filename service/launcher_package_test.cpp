// The launcher package over real sockets: what an upload must hold, what it is refused for, and what
// the service then serves (the zip, the description byte for byte, its signature, the installer, and
// both files as blobs).
#include <gtest/gtest.h>

#include <utime.h>

#include "common/der.h"
#include "common/ecdsa.h"
#include "crypto.h"
#include "messages.h"
#include "test_keys.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

// The files of a package whose description is `description`.
std::string zipWith(const LauncherParts& parts, const std::string& description) {
  return makeZip({{"tavu-launcher.exe", parts.exe}, {"TAVU-Setup.exe", parts.setup}, {"launcher.json", description, false}});
}

// Sets both size fields (local header and central directory) of the entry `name` in a zip made by
// makeZip, as a zip that declares less than it inflates to would.
std::string declareSize(std::string zip, const std::string& name, std::uint32_t size) {
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  std::size_t local = zip.find(std::string("PK\x03\x04", 4));
  while (local != std::string::npos && zip.compare(local + 30, name.size(), name) != 0)
    local = zip.find(std::string("PK\x03\x04", 4), local + 4);
  std::size_t central = zip.find(std::string("PK\x01\x02", 4));
  while (central != std::string::npos && zip.compare(central + 46, name.size(), name) != 0)
    central = zip.find(std::string("PK\x01\x02", 4), central + 4);
  EXPECT_NE(local, std::string::npos);
  EXPECT_NE(central, std::string::npos);
  put(local + 22);
  put(central + 24);
  return zip;
}

class LauncherPackageTest : public ::testing::Test {
 protected:
  // Files larger than 1 MiB are refused, so a bomb shows itself cheaply.
  TestService svc{[](Config& c) { c.maxLauncherBytes = 1 << 20; }};
  std::string admin = svc.adminToken();

  Reply put(const std::string& zip, const std::string& signature = "") {
    Headers h = bearer(admin);
    h.push_back("Content-Type: application/zip");
    if (!signature.empty()) h.push_back("X-Release-Signature: " + signature);
    return request("PUT", svc.url("/api/admin/launcher"), zip, h);
  }
};

TEST_F(LauncherPackageTest, AGoodPackageIsServedWholeAndByItsParts) {
  for (const char* path : {"/launcher/manifest.json", "/launcher/manifest.sig", "/launcher/setup", "/download"}) {
    Reply none = get(svc.url(path));
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_EQ(none.error(), msg::kNoLauncher) << path;
  }

  LauncherParts parts;
  parts.exe = "MZ" + std::string(300000, 'x') + "launcher";
  parts.setup = "MZ" + std::string(200000, 'y') + "setup";
  // Bytes of any layout: the description is served as it was in the zip.
  const std::string description =
      "{ \"version\": \"2.10.7\",\n  \"launcher\": {\"path\": \"tavu-launcher.exe\", \"size\": " +
      std::to_string(parts.exe.size()) + ", \"sha256\": \"" + sha256Hex(parts.exe) +
      "\"},\n  \"installer\": {\"path\": \"TAVU-Setup.exe\", \"size\": " + std::to_string(parts.setup.size()) +
      ", \"sha256\": \"" + sha256Hex(parts.setup) + "\"} }\n";
  const std::string zip = zipWith(parts, description);
  Reply r = put(zip);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), nlohmann::json({{"ok", true},
                                      {"size", zip.size()},
                                      {"sha256", sha256Hex(zip)},
                                      {"version", "2.10.7"},
                                      {"installer", svc.url("/launcher/setup")}}));

  Reply dl = get(svc.url("/download"));
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, zip);
  EXPECT_EQ(dl.headers["content-type"], "application/zip");
  EXPECT_EQ(dl.headers["content-disposition"], "attachment; filename=\"tavu-launcher.zip\"");

  Reply m = get(svc.url("/launcher/manifest.json"));
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.body, description);
  EXPECT_EQ(m.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(m.headers["cache-control"], "no-cache");

  Reply sig = get(svc.url("/launcher/manifest.sig"));
  EXPECT_EQ(sig.status, 404);
  EXPECT_EQ(sig.error(), msg::kNotSigned);

  Reply setup = get(svc.url("/launcher/setup"));
  EXPECT_EQ(setup.status, 200);
  EXPECT_EQ(setup.body, parts.setup);
  EXPECT_EQ(setup.headers["content-disposition"], "attachment; filename=\"TAVU-Setup.exe\"");
  EXPECT_EQ(setup.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(setup.headers["cache-control"], "no-cache");
  EXPECT_EQ(request("HEAD", svc.url("/launcher/setup")).headers["content-length"], std::to_string(parts.setup.size()));
  Reply part = get(svc.url("/launcher/setup"), {"Range: bytes=100-199"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, parts.setup.substr(100, 100));

  // Both files are blobs, served as the game's are.
  EXPECT_EQ(get(svc.url("/game/blob/" + sha256Hex(parts.exe))).body, parts.exe);
  EXPECT_EQ(get(svc.url("/game/blob/" + sha256Hex(parts.setup))).body, parts.setup);
  Reply range = get(svc.url("/game/blob/" + sha256Hex(parts.exe)), {"Range: bytes=-8"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "launcher");
  EXPECT_EQ(filesIn(svc.dataDir() + "/data/tmp"), 0);

  // A newer package replaces it; one whose description names no installer has no installer address.
  LauncherParts next;
  next.version = "2.11.0";
  next.exe = "MZ newer launcher";
  const std::string bare = "{\"version\":\"2.11.0\",\"launcher\":{\"path\":\"tavu-launcher.exe\",\"size\":" +
                           std::to_string(next.exe.size()) + ",\"sha256\":\"" + sha256Hex(next.exe) + "\"}}";
  const std::string nextZip = makeZip({{"tavu-launcher.exe", next.exe}, {"launcher.json", bare, false}});
  Reply r2 = put(nextZip);
  ASSERT_EQ(r2.status, 200) << r2.body;
  EXPECT_EQ(r2.json()["version"], "2.11.0");
  EXPECT_TRUE(r2.json()["installer"].is_null());
  EXPECT_EQ(get(svc.url("/download")).body, nextZip);
  EXPECT_EQ(get(svc.url("/launcher/manifest.json")).body, bare);
  Reply noSetup = get(svc.url("/launcher/setup"));
  EXPECT_EQ(noSetup.status, 404);
  EXPECT_EQ(noSetup.error(), msg::kNoInstaller);

  // The record outlives a restart.
  svc.restart();
  EXPECT_EQ(get(svc.url("/launcher/manifest.json")).body, bare);
  EXPECT_EQ(get(svc.url("/download")).body, nextZip);
}

// Every package the service must not offer is refused with a text that names its fault, and leaves
// the package before it serving, whole: zip, description, installer.
TEST_F(LauncherPackageTest, BadPackagesAreRefusedAndThePreviousOneKeepsServing) {
  LauncherParts good;
  const std::string goodZip = launcherZip(good);
  ASSERT_EQ(put(goodZip).status, 200);

  LauncherParts other = good;
  other.version = "1.2.4";
  other.exe = "MZ another launcher";
  other.setup = "MZ another installer";
  auto describe = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(launcherDescription(other));
    change(j);
    return zipWith(other, j.dump());
  };
  const std::string otherZip = launcherZip(other);
  // 4 MiB of zeros deflate to a few KiB: a file over the limit in a zip far under it.
  const std::string zeros(4 << 20, '\0');
  LauncherParts bomb = other;
  bomb.exe = zeros;
  // The same zeros in an entry that declares 1,000 bytes, in its headers and in the description.
  LauncherParts small = other;
  small.exe = zeros.substr(0, 1000);
  const std::string lyingBomb =
      declareSize(makeZip({{"tavu-launcher.exe", zeros}, {"TAVU-Setup.exe", other.setup},
                           {"launcher.json", launcherDescription(small), false}}),
                  "tavu-launcher.exe", 1000);
  const std::string exeName = "tavu-launcher.exe";
  const std::string setupName = "TAVU-Setup.exe";

  struct Case {
    const char* what;
    std::string zip;
    std::string error;
  };
  const Case cases[] = {
      {"not a zip", "just some text, not a zip at all", msg::kNotZip},
      {"PK and nothing more", "PK\x03\x04", msg::kNotZip},
      {"cut short", otherZip.substr(0, otherZip.size() / 2), msg::kNotZip},
      {"its last bytes missing", otherZip.substr(0, otherZip.size() - 5), msg::kNotZip},
      {"an entry climbing out", makeZip({{"tavu-launcher.exe", other.exe}, {"../evil.dll", "x"}}),
       msg::kPackageEntry + std::string("../evil.dll")},
      {"an entry climbing out with backslashes",
       makeZip({{"tavu-launcher.exe", other.exe}, {"sub\\..\\..\\evil.dll", "x"}}),
       msg::kPackageEntry + std::string("sub\\..\\..\\evil.dll")},
      {"an absolute entry", makeZip({{"tavu-launcher.exe", other.exe}, {"/etc/evil", "x"}}),
       msg::kPackageEntry + std::string("/etc/evil")},
      {"an entry with a drive", makeZip({{"tavu-launcher.exe", other.exe}, {"C:evil.dll", "x"}}),
       msg::kPackageEntry + std::string("C:evil.dll")},
      {"two entries Windows takes for one",
       makeZip({{"tavu-launcher.exe", other.exe}, {"TAVU-Launcher.exe", "MZ other"}}),
       msg::kPackageEntry + std::string("TAVU-Launcher.exe")},
      {"a bomb: a file over the limit", launcherZip(bomb), msg::kPackageTooLarge + exeName},
      {"a bomb: more inflated than declared", lyingBomb, msg::kPackageSize + exeName},
      {"no executable", makeZip({{"TAVU-Setup.exe", other.setup}, {"launcher.json", launcherDescription(other)}}),
       msg::kPackageNoExe},
      {"no description", makeZip({{"tavu-launcher.exe", other.exe}, {"TAVU-Setup.exe", other.setup}}),
       msg::kPackageNoDescription},
      {"a description that is not JSON", zipWith(other, "{\"version\":\"1.2.4\","), msg::kPackageDescription},
      {"a description without the launcher", describe([](auto& j) { j.erase("launcher"); }),
       msg::kPackageDescription},
      {"a description naming another executable",
       describe([](auto& j) { j["launcher"]["path"] = "TAVU-Setup.exe"; }), msg::kPackageDescription},
      {"a description with a negative size", describe([](auto& j) { j["launcher"]["size"] = -1; }),
       msg::kPackageDescription},
      {"a description over 64 KiB", describe([](auto& j) { j["padding"] = std::string(70000, ' '); }),
       msg::kPackageTooLarge + std::string("launcher.json")},
      {"version of two parts", describe([](auto& j) { j["version"] = "1.2"; }), msg::kPackageVersion},
      {"version of four parts", describe([](auto& j) { j["version"] = "1.2.3.4"; }), msg::kPackageVersion},
      {"version with a letter", describe([](auto& j) { j["version"] = "v1.2.3"; }), msg::kPackageVersion},
      {"version as a number", describe([](auto& j) { j["version"] = 123; }), msg::kPackageDescription},
      {"executable's hash differs", describe([](auto& j) { j["launcher"]["sha256"] = sha256Hex("other"); }),
       msg::kPackageHash + exeName},
      {"executable's size differs",
       describe([&](auto& j) { j["launcher"]["size"] = other.exe.size() + 1; }), msg::kPackageSize + exeName},
      {"installer's hash differs", describe([](auto& j) { j["installer"]["sha256"] = sha256Hex("other"); }),
       msg::kPackageHash + setupName},
      {"installer's size differs", describe([&](auto& j) { j["installer"]["size"] = other.setup.size() - 1; }),
       msg::kPackageSize + setupName},
      {"installer named, not in the zip",
       makeZip({{"tavu-launcher.exe", other.exe}, {"launcher.json", launcherDescription(other), false}}),
       msg::kPackageMissingFile + setupName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = put(c.zip);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(get(svc.url("/download")).body, goodZip);
    EXPECT_EQ(get(svc.url("/launcher/manifest.json")).body, launcherDescription(good));
    EXPECT_EQ(get(svc.url("/launcher/setup")).body, good.setup);
    // Nothing taken out of a refused package stays behind.
    EXPECT_EQ(filesIn(svc.dataDir() + "/data/tmp"), 0);
  }
  EXPECT_FALSE(svc.service().blobs().blobSize(sha256Hex(other.exe)));
  EXPECT_FALSE(svc.service().blobs().blobSize(sha256Hex(zeros)));
  // The package the refusals were made from is sound.
  Reply ok = put(otherZip);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(get(svc.url("/launcher/setup")).body, other.setup);
}

// With the owner's key configured, a package's description must carry the owner's signature over its
// exact bytes, as a release's manifest must; the signature is then served beside it.
TEST(LauncherPackageSigned, OnlyAValidSignatureOverTheDescriptionIsAccepted) {
  Keys owner, stranger;
  TestService svc([&](Config& c) { c.releasePublicKey = owner.publicPem; });
  std::string admin = svc.adminToken();
  auto put = [&](const std::string& zip, const std::string& signature) {
    Headers h = bearer(admin);
    if (!signature.empty()) h.push_back("X-Release-Signature: " + signature);
    return request("PUT", svc.url("/api/admin/launcher"), zip, h);
  };
  LauncherParts parts;
  const std::string description = launcherDescription(parts);
  const std::string zip = launcherZip(parts);
  struct Case {
    const char* what;
    std::string signature;
  };
  const Case refused[] = {
      {"unsigned", ""},
      {"not base64", "@@@not base64@@@"},
      {"another key", stranger.sign(description)},
      {"over other bytes", owner.sign(description.substr(0, description.size() - 1))},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Reply r = put(zip, c.signature);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), msg::kBadSignature);
    EXPECT_EQ(get(svc.url("/launcher/manifest.json")).status, 404);
    EXPECT_EQ(get(svc.url("/download")).status, 404);
  }
  const std::string good = owner.sign(description);
  Reply r = put(zip, good);
  ASSERT_EQ(r.status, 200) << r.body;
  Reply m = get(svc.url("/launcher/manifest.json"));
  Reply sig = get(svc.url("/launcher/manifest.sig"));
  EXPECT_EQ(m.body, description);
  EXPECT_EQ(sig.status, 200);
  EXPECT_EQ(sig.headers["content-type"], "application/octet-stream");
  // The signature's DER bytes, as /game/manifest.sig serves a release's.
  EXPECT_EQ(der::base64Encode(sig.body), good);
  EXPECT_TRUE(ecdsa::verify(owner.publicPem, m.body, sig.body));
}

// The blob clean-up keeps the current package's zip, executable and installer, however old, and frees
// those of a package it replaced.
TEST_F(LauncherPackageTest, TheCleanUpKeepsTheCurrentPackagesBlobs) {
  LauncherParts first;
  first.exe = "MZ first launcher";
  first.setup = "MZ first installer";
  LauncherParts second;
  second.version = "1.3.0";
  second.exe = "MZ second launcher";
  second.setup = "MZ second installer";
  const std::string firstZip = launcherZip(first);
  const std::string secondZip = launcherZip(second);
  ASSERT_EQ(put(firstZip).status, 200);
  ASSERT_EQ(put(secondZip).status, 200);
  const std::vector<std::string> old = {sha256Hex(firstZip), sha256Hex(first.exe), sha256Hex(first.setup)};
  const std::vector<std::string> current = {sha256Hex(secondZip), sha256Hex(second.exe), sha256Hex(second.setup)};
  for (const auto& sum : old) ASSERT_TRUE(svc.service().blobs().blobSize(sum));
  for (const auto& sum : current) ASSERT_TRUE(svc.service().blobs().blobSize(sum));
  // Everything two days older than the service's clock: past the clean-up's grace period.
  for (const auto& sum : svc.service().blobs().listBlobs()) {
    struct utimbuf t{};
    t.actime = t.modtime = static_cast<time_t>(svc.now() - 2 * 86400);
    ASSERT_EQ(::utime(svc.service().blobs().blobPath(sum.sha256).c_str(), &t), 0);
  }
  Reply r = postJson(svc.url("/api/admin/blobs-clean"), nlohmann::json::object(), bearer(admin));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["removed"], 3);
  EXPECT_EQ(r.json()["kept"], 3);
  for (const auto& sum : old) EXPECT_FALSE(svc.service().blobs().blobSize(sum));
  for (const auto& sum : current) EXPECT_TRUE(svc.service().blobs().blobSize(sum));
  EXPECT_EQ(get(svc.url("/download")).body, secondZip);
  EXPECT_EQ(get(svc.url("/launcher/setup")).body, second.setup);
  EXPECT_EQ(get(svc.url("/game/blob/" + sha256Hex(second.exe))).body, second.exe);
}

}  // namespace
}  // namespace tavu::svc::test
