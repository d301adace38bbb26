// /api/state and /api/settings over real sockets.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "platform/files.h"
#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

// The free space of the install folder's volume changes as other programs write: a reply is compared with
// its figure, which must be a number of bytes (or -1), replaced by "N".
std::string freeAsN(const std::string& body) {
  // A figure that is neither -1 nor plain digits does not match, stays in the text and makes the
  // exact comparison fail. For example, "installFree":52428800, becomes "installFree":N, with the
  // comma kept.
  return std::regex_replace(body, std::regex(R"("installFree":(-1|\d+),)"), R"("installFree":N,)");
}

// Builds the whole expected body, so an added, missing or reordered key fails every test that
// compares with it. `installed` and `progress` go in as raw JSON ("false", an object), while
// `localVersion` gets its quotes here. The folder path is inserted unescaped, which holds only
// while it has no characters that JSON or the server would escape.
std::string freshState(const Host& h, const std::string& installed, const std::string& localVersion,
                       const std::string& progress) {
  return "{\"game\":{\"exitCode\":0,\"running\":false},\"installDir\":\"" + h.installDir().string() +
         "\",\"installFree\":N,\"installed\":" + installed +
         ",\"launcherUpdate\":{\"error\":\"\",\"ready\":false,\"setup\":\"\",\"version\":\"\"}"
         ",\"launcherVersion\":\"3.2.0\",\"limits\":{\"downloadBytesPerSecond\":0},\"localVersion\":\"" + localVersion +
         "\",\"os\":\"linux\",\"port\":" + std::to_string(h.port()) + ",\"progress\":" + progress +
         ",\"settings\":{\"worker\":\"http://127.0.0.1:8787\"}}\n";
}

// The fields of the progress object keep this fixed order, unlike the outer object, whose keys are
// sorted. The comparison is by bytes, so the order matters here too.
const std::string kIdle =
    R"({"state":"idle","done":0,"total":0,"file":"","speed":0,"error":"","errorKind":"","remoteVersion":"","needBytes":0,)"
    R"("needFiles":0,"fetchBytes":0,"checked":false,"note":"","offline":false,"inFlight":0})";

TEST(State, FreshStartExactBytes) {
  Host h;
  for (const std::string method : {"GET", "POST", "HEAD"}) {
    Call c{method, "/api/state"};
    if (method == "POST") c.headers = {{"Content-Type", "application/json"}};
    Reply r = request(h.port(), c);
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << method;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << method;
    // A reply to HEAD carries headers but no body, so only its status and headers can be compared.
    if (method != "HEAD") { EXPECT_EQ(freeAsN(r.body), freshState(h, "false", "", kIdle)) << method; }
  }
}

TEST(State, InstalledAndLocalVersion) {
  // The hash "ab" is no real SHA-256 digest, yet the case "both" counts as installed: the state
  // looks only for Game.exe and a manifest that decodes, not at the contents of the game's files.
  const std::string manifest = R"({"version":"1.4.2","files":[{"path":"Game.exe","size":3,"sha256":"ab"}],"total":3})";
  struct Case {
    const char* name;
    bool gameExe;
    bool gameIsFolder;
    // No value means that no manifest file is written; an empty string writes an empty file, which
    // does not decode.
    std::optional<std::string> manifest;
    std::string installed, localVersion;
  };
  // The version comes from the manifest alone, so it is reported as 1.4.2 even where Game.exe is
  // missing and `installed` is false. Text after the first complete JSON value does not spoil the
  // manifest, and null decodes to one with an empty version.
  const Case cases[] = {
      {"nothing", false, false, std::nullopt, "false", ""},
      {"manifest without Game.exe", false, false, manifest, "false", "1.4.2"},
      {"Game.exe without manifest", true, false, std::nullopt, "false", ""},
      {"Game.exe with a broken manifest", true, false, std::string(R"({"version":"1.4.2")"), "false", ""},
      {"Game.exe with a manifest of the wrong shape", true, false, std::string(R"({"version":3})"), "false", ""},
      {"Game.exe with an empty manifest file", true, false, std::string(""), "false", ""},
      {"both", true, false, manifest, "true", "1.4.2"},
      {"both, manifest with trailing words", true, false, manifest + " and more", "true", "1.4.2"},
      {"a folder named Game.exe counts", false, true, manifest, "true", "1.4.2"},
      {"manifest null: readable, no version", true, false, std::string("null"), "true", ""},
  };
  for (const auto& c : cases) {
    // Each case needs a host of its own, or a manifest written for one case would still be there
    // in the next.
    Host h;
    if (c.gameExe) writeText(h.installDir() / "Game.exe", "exe");
    if (c.gameIsFolder) fs::create_directories(h.installDir() / "Game.exe");
    if (c.manifest) writeText(h.installDir() / ".manifest.json", *c.manifest);
    Reply r = get(h.port(), "/api/state");
    EXPECT_EQ(freeAsN(r.body), freshState(h, c.installed, c.localVersion, kIdle)) << c.name;
  }
}

// The state reads the local manifest only when it has changed: every change is still seen.
TEST(State, FollowsEveryChangeOfTheLocalManifest) {
  // One host serves all the steps, so each change is made on top of what the step before left and
  // the order of the steps matters.
  Host h;
  writeText(h.installDir() / "Game.exe", "exe");
  const fs::path record = h.installDir() / ".manifest.json";
  auto manifest = [](const std::string& version) { return R"({"version":")" + version + R"(","files":[],"total":0})"; };
  auto replace = [&](const std::string& text) {  // as the download writes it: a new file renamed over
    std::string error;
    // A failed ASSERT leaves only this lambda, not the test; the steps after it still run.
    ASSERT_TRUE(platform::writeFileAtomic(record, text, 0644, error)) << error;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string installed, localVersion;
  };
  // The versions ending in aaaaaa and bbbbbb are equally long, so the second step leaves the file
  // size as it was, and a check of the size alone would miss the change.
  const Step steps[] = {
      {"first record", [&] { replace(manifest("2026.12.15-1200-aaaaaa")); }, "true", "2026.12.15-1200-aaaaaa"},
      {"replaced, same size", [&] { replace(manifest("2026.12.15-1200-bbbbbb")); }, "true", "2026.12.15-1200-bbbbbb"},
      {"rewritten in place", [&] { writeText(record, manifest("2026.12.16-0900-cccccc-long")); }, "true",
       "2026.12.16-0900-cccccc-long"},
      {"broken", [&] { writeText(record, R"({"version":)"); }, "false", ""},
      {"removed", [&] { fs::remove(record); }, "false", ""},
      {"back", [&] { replace(manifest("2026.12.17-0800-dddddd")); }, "true", "2026.12.17-0800-dddddd"},
  };
  for (const auto& step : steps) {
    step.change();
    for (int poll = 0; poll < 2; poll++)  // the second reading comes from the remembered record
      EXPECT_EQ(freeAsN(get(h.port(), "/api/state").body), freshState(h, step.installed, step.localVersion, kIdle))
          << step.name;
  }
}

TEST(State, NoInstallFolderIsNotAnError) {
  Host h;
  // The folder goes while the server is running. The reply must equal that of a fresh start, and a
  // free space of -1 is accepted as well because it also becomes N.
  fs::remove_all(h.installDir());
  Reply r = get(h.port(), "/api/state");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(freeAsN(r.body), freshState(h, "false", "", kIdle));
}

TEST(State, ProgressSnapshotWithEscapes) {
  Host h;
  // Fields not set here (`errorKind`, `offline`, `inFlight`) must come out with their defaults.
  h.launcher().status.update([](Progress& p) {
    p.state = state::kError;
    p.done = 5;
    // The shift needs a 64-bit operand: 2 to the power of 40 is 1099511627776, which does not fit
    // in 32 bits.
    p.total = 1LL << 40;
    p.file = "web/a&b.js";
    p.speed = 1536.5;
    p.error = "open /tmp/R&D <1>/Game.exe: permission denied";
    p.remoteVersion = "2.0";
    p.needBytes = 7;
    p.needFiles = 1;
    p.fetchBytes = 5;
    p.checked = true;
    p.note = "הגרסה פורסמה";
  });
  Reply r = get(h.port(), "/api/state");
  EXPECT_EQ(freeAsN(r.body),
            freshState(h, "false", "",
                       R"({"state":"error","done":5,"total":1099511627776,"file":"web/a\u0026b.js","speed":1536.5,)"
                       R"("error":"open /tmp/R\u0026D \u003c1\u003e/Game.exe: permission denied","errorKind":"","remoteVersion":"2.0",)"
                       R"("needBytes":7,"needFiles":1,"fetchBytes":5,"checked":true,"note":"הגרסה פורסמה","offline":false,"inFlight":0})"));
}

TEST(Settings, RefusesEveryChange) {
  Host h;
  Reply get405 = get(h.port(), "/api/settings");
  EXPECT_EQ(get405.status, 405);
  EXPECT_EQ(get405.body, "POST only\n");
  Reply post = postJSON(h.port(), "/api/settings", R"({"worker":"https://evil.example"})");
  EXPECT_EQ(post.status, 403);
  // The handler's text has no line feed; the error reply ends with one.
  EXPECT_EQ(post.body, "Server address is managed by TAVU and cannot be changed\n");
  EXPECT_EQ(post.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(post.header("X-Content-Type-Options"), "nosniff");
  // Reads the address back through the state, to show that the refused request left it as it was.
  EXPECT_NE(get(h.port(), "/api/state").body.find(R"("settings":{"worker":"http://127.0.0.1:8787"})"),
            std::string::npos);
}

}  // namespace
}  // namespace tavu
