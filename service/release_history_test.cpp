// The release history: the list of kept releases, a release's manifest for a rollback, forgetting an
// old release, and the blob clean-up with its grace period.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "crypto.h"
#include "messages.h"
#include "test_support.h"
#include "text.h"

namespace tavu::svc::test {
namespace {

namespace fs = std::filesystem;

class ReleaseHistoryTest : public ::testing::Test {
 protected:
  TestService svc;
  std::string admin = svc.adminToken();

  std::string putBlob(const std::string& content) {
    std::string sum = sha256Hex(content);
    Headers h = bearer(admin);
    h.push_back("Content-Type: application/octet-stream");
    EXPECT_EQ(request("PUT", svc.url("/api/admin/blob/" + sum), content, h).status, 200);
    return sum;
  }
  // A release of Game.exe with `content`, plus `more` top-level members; gives its id in the list.
  std::int64_t publish(const std::string& version, const std::string& content, std::int64_t published,
                       const nlohmann::json& more = nlohmann::json::object(), const std::string& signature = "") {
    nlohmann::json m = {{"version", version},
                        {"files", {{{"path", "Game.exe"}, {"size", content.size()}, {"sha256", putBlob(content)}}}},
                        {"total", content.size()},
                        {"published", published}};
    m.update(more);
    Headers h = bearer(admin);
    if (!signature.empty()) h.push_back("X-Release-Signature: " + signature);
    Reply r = postJson(svc.url("/api/admin/release"), {{"manifest", m}}, h);
    EXPECT_EQ(r.status, 200) << r.body;
    return list().at(0)["id"].get<std::int64_t>();
  }
  nlohmann::json list() {
    Reply r = get(svc.url("/api/admin/releases"), bearer(admin));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["releases"];
  }
  Reply post(const std::string& path, const nlohmann::json& body) { return postJson(svc.url(path), body, bearer(admin)); }
  // Sets a stored blob's modification time `age` seconds before the service's clock.
  void age(const std::string& sum, std::int64_t seconds) {
    std::string path = svc.service().blobs().blobPath(sum);
    struct utimbuf t{};
    t.actime = t.modtime = static_cast<time_t>(svc.now() - seconds);
    ASSERT_EQ(::utime(path.c_str(), &t), 0);
  }
  bool stored(const std::string& sum) { return svc.service().blobs().blobSize(sum).has_value(); }
};

TEST_F(ReleaseHistoryTest, ListsEveryReleaseNewestFirstWithItsFacts) {
  EXPECT_EQ(list(), nlohmann::json::array());
  std::int64_t first = publish("v1", "game one", svc.now());
  svc.advance(60);
  std::int64_t second = publish("v2", "game two!", svc.now(), nlohmann::json::object(), "c2lnbmF0dXJl");
  auto all = list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], second);
  EXPECT_EQ(all[0]["version"], "v2");
  EXPECT_EQ(all[0]["files"], 1);
  EXPECT_EQ(all[0]["total"], 9);
  EXPECT_EQ(all[0]["signed"], true);
  EXPECT_EQ(all[0]["current"], true);
  EXPECT_EQ(all[0]["publisher"], "boss");
  EXPECT_EQ(all[0]["created"], isoTime(svc.now()));
  EXPECT_EQ(all[0]["published"], isoTime(svc.now()));
  EXPECT_EQ(all[1]["id"], first);
  EXPECT_EQ(all[1]["signed"], false);
  EXPECT_EQ(all[1]["current"], false);

  // A release's manifest, as stored, for a rollback.
  Reply m = get(svc.url("/api/admin/release-manifest?id=" + std::to_string(first)), bearer(admin));
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.json()["manifest"]["version"], "v1");
  EXPECT_EQ(m.json()["manifest"]["files"][0]["sha256"], sha256Hex("game one"));
  EXPECT_EQ(get(svc.url("/api/admin/release-manifest?id=999"), bearer(admin)).status, 404);
  EXPECT_EQ(get(svc.url("/api/admin/release-manifest?id=x"), bearer(admin)).status, 400);
  // Admins only.
  std::string player = svc.signIn("player");
  for (const char* path : {"/api/admin/releases", "/api/admin/release-manifest?id=1"})
    EXPECT_EQ(get(svc.url(path), bearer(player)).status, 403) << path;
  for (const char* path : {"/api/admin/release-forget", "/api/admin/blobs-clean"})
    EXPECT_EQ(postJson(svc.url(path), {{"id", first}}, bearer(player)).status, 403) << path;
}

TEST_F(ReleaseHistoryTest, ForgettingKeepsTheCurrentRelease) {
  std::int64_t first = publish("v1", "one", svc.now());
  svc.advance(1);
  std::int64_t second = publish("v2", "two", svc.now());
  Reply current = post("/api/admin/release-forget", {{"id", second}});
  EXPECT_EQ(current.status, 409);
  EXPECT_EQ(current.error(), msg::kForgetCurrent);
  EXPECT_EQ(post("/api/admin/release-forget", {{"id", "1"}}).status, 400);
  EXPECT_EQ(post("/api/admin/release-forget", {{"id", 999}}).status, 404);
  ASSERT_EQ(post("/api/admin/release-forget", {{"id", first}}).status, 200);
  auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["id"], second);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).json()["version"], "v2");
  auto log = get(svc.url("/api/admin/audit?action=release-forget"), bearer(admin)).json()["entries"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "v1");
}

// The clean-up removes only blobs that no kept release names (in its files or in any other member
// whose value is a blob hash, such as a chunk list) and that are older than the grace period: a
// publish uploads its blobs before it posts the release.
TEST_F(ReleaseHistoryTest, CleanUpRemovesOnlyOldBlobsNoKeptReleaseNames) {
  const std::string chunkList = putBlob("a chunk list of the kept release");
  std::int64_t old = publish("v1", "forgotten content", svc.now());
  const std::string forgotten = sha256Hex("forgotten content");
  svc.advance(1);
  // Signed: the service keeps the posted bytes, members it does not read included.
  publish("v2", "kept content", svc.now(), {{"chunks", {chunkList}}}, "c2lnbmF0dXJl");
  const std::string kept = sha256Hex("kept content");
  const std::string stray = putBlob("uploaded long ago, never released");
  const std::string fresh = putBlob("uploaded a minute ago, its release not posted yet");
  ASSERT_EQ(post("/api/admin/release-forget", {{"id", old}}).status, 200);
  const std::int64_t day = 86400;
  for (const auto& sum : {chunkList, forgotten, kept, stray}) age(sum, 2 * day);
  age(fresh, 60);

  Reply r = post("/api/admin/blobs-clean", nlohmann::json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["removed"], 2);
  EXPECT_EQ(r.json()["bytes"], std::string("forgotten content").size() + std::string("uploaded long ago, never released").size());
  EXPECT_EQ(r.json()["young"], 1);
  EXPECT_FALSE(stored(forgotten));
  EXPECT_FALSE(stored(stray));
  EXPECT_TRUE(stored(kept));
  EXPECT_TRUE(stored(chunkList));
  EXPECT_TRUE(stored(fresh));
  // Nothing more to free: a second clean-up removes nothing.
  Reply again = post("/api/admin/blobs-clean", nlohmann::json::object());
  EXPECT_EQ(again.json()["removed"], 0);
  EXPECT_EQ(again.json()["bytes"], 0);
  auto log = get(svc.url("/api/admin/audit?action=blobs-clean"), bearer(admin)).json()["entries"];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["detail"]["removed"], 2);
  // The current release still installs: its blob is served.
  EXPECT_EQ(get(svc.url("/game/blob/" + kept)).status, 200);
}

}  // namespace
}  // namespace tavu::svc::test
