// Durability: a restart keeps every committed change; a process killed at any moment loses no
// committed purchase and leaves no half-written blob; large uploads are streamed, not held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "crypto.h"
#include "test_support.h"

namespace tavu::svc::test {

namespace {

namespace fs = std::filesystem;

TEST(Restart, KeepsEveryCommittedChange) {
  TestService svc([](Config& c) { c.serverKey = "server-key-0123456789"; });
  std::string admin = svc.adminToken();
  std::string buyer = svc.signIn("buyer");
  svc.signIn("friend");
  std::string blob = "blob content";
  std::string zip = launcherZip();
  auto ok = [](const Reply& r) { EXPECT_EQ(r.status, 200) << r.body; };
  ok(postJson(svc.url("/api/admin/shop"),
              {{"featured", {"skin.cop", "skin.boss"}}, {"daily", {"pick.axe"}}}, bearer(admin)));
  ok(postJson(svc.url("/api/buy"), {{"item", "skin.cop"}}, bearer(buyer)));
  ok(postJson(svc.url("/api/gift"), {{"item", "pick.axe"}, {"to", "friend"}, {"msg", "hi"}},
              bearer(buyer)));
  ok(postJson(svc.url("/api/name"), {{"name", "buyer_two"}}, bearer(buyer)));
  ok(postJson(svc.url("/api/admin/news"), {{"title", "t"}, {"body", "b"}}, bearer(admin)));
  ok(postJson(svc.url("/api/admin/maintenance"), {{"on", true}, {"msg", "m"}}, bearer(admin)));
  ok(request("PUT", svc.url("/api/admin/blob/" + sha256Hex(blob)), blob, bearer(admin)));
  ok(postJson(svc.url("/api/admin/release"),
              {{"manifest", {{"version", "v1"},
                             {"files", {{{"path", "Game.exe"}, {"size", blob.size()},
                                         {"sha256", sha256Hex(blob)}}}},
                             {"total", blob.size()}}}},
              bearer(admin)));
  ok(request("PUT", svc.url("/api/admin/launcher"), zip, bearer(admin)));
  ok(postJson(svc.url("/api/game/heartbeat"), {{"name", "eu"}, {"players", 2}, {"max", 9}},
              {"Authorization: Bearer server-key-0123456789"}));

  std::string meBefore = get(svc.url("/api/me"), bearer(buyer)).body;
  std::string statsBefore = get(svc.url("/api/admin/stats"), bearer(admin)).body;
  std::string newsBefore = get(svc.url("/api/news")).body;
  std::string shopBefore = get(svc.url("/api/shop")).body;
  std::string manifestBefore = get(svc.url("/game/manifest.json")).body;

  svc.restart();

  EXPECT_EQ(get(svc.url("/api/me"), bearer(buyer)).body, meBefore);  // the token too
  EXPECT_EQ(get(svc.url("/api/admin/stats"), bearer(admin)).body, statsBefore);
  EXPECT_EQ(get(svc.url("/api/news")).body, newsBefore);
  EXPECT_EQ(get(svc.url("/api/shop")).body, shopBefore);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).body, manifestBefore);
  EXPECT_EQ(get(svc.url("/game/blob/" + sha256Hex(blob))).body, blob);
  EXPECT_EQ(get(svc.url("/download")).body, zip);
}

TEST(Crash, KilledProcessKeepsCommittedPurchases) {
  TempDir dir;
  std::string data = dir.path() + "/data";
  std::string buyer;
  int purchases = 0;
  {
    ServiceProcess p(data);
    std::string admin = devSignIn(p.base(), "boss");
    buyer = devSignIn(p.base(), "buyer");
    ASSERT_EQ(postJson(p.base() + "/api/admin/shop",
                       {{"featured", {"skin.cop", "skin.boss"}},
                        {"daily", {"pick.axe", "glider.sunset", "pick.ice"}}},
                       bearer(admin))
                  .status,
              200);
    for (const char* item : {"pick.axe", "glider.sunset"})
      if (postJson(p.base() + "/api/buy", {{"item", item}}, bearer(buyer)).status == 200)
        ++purchases;
    // Kill right after a purchase has been answered, with no chance to shut down cleanly.
    ASSERT_EQ(postJson(p.base() + "/api/buy", {{"item", "skin.cop"}}, bearer(buyer)).status, 200);
    ++purchases;
    p.kill9();
  }
  ServiceProcess again(data);
  auto profile = get(again.base() + "/api/me", bearer(buyer)).json()["profile"];
  std::set<std::string> owned(profile["owned"].begin(), profile["owned"].end());
  EXPECT_EQ(purchases, 3);
  EXPECT_TRUE(owned.count("pick.axe") && owned.count("glider.sunset") && owned.count("skin.cop"));
  EXPECT_EQ(profile["coins"], 5000 - 600 - 600 - 1100);
  auto stats = get(again.base() + "/api/admin/stats", bearer(devSignIn(again.base(), "boss"))).json();
  EXPECT_EQ(stats["salesToday"], 3);
}

TEST(Crash, KilledUploadLeavesNoBlob) {
  TempDir dir;
  std::string data = dir.path() + "/data";
  std::string content(1 << 20, 'q');
  std::string sum = sha256Hex(content);
  {
    ServiceProcess p(data);
    std::string admin = devSignIn(p.base(), "boss");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(p.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string head = "PUT /api/admin/blob/" + sum + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       admin + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    std::string partial = head + content.substr(0, content.size() / 2);
    ASSERT_EQ(send(fd, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
    // Wait until the server has written the half it was sent, then kill it mid-body.
    for (int i = 0; i < 500; ++i) {
      bool written = false;
      for (const auto& e : fs::recursive_directory_iterator(data + "/tmp"))
        if (e.is_regular_file() && fs::file_size(e.path()) == content.size() / 2) written = true;
      if (written) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(filesIn(data + "/tmp"), 1);
    p.kill9();
    close(fd);
  }
  ServiceProcess again(data);
  EXPECT_EQ(request("HEAD", again.base() + "/game/blob/" + sum).status, 404);
  EXPECT_EQ(filesIn(data + "/blobs"), 0);
  EXPECT_EQ(filesIn(data + "/tmp"), 0);  // the leftover was cleared at start
}

TEST(Streaming, LargeUploadAndDownloadKeepMemoryFlat) {
  TempDir dir;
  ServiceProcess p(dir.path() + "/data");
  std::string admin = devSignIn(p.base(), "boss");
  std::string content(96 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  std::string sum = sha256Hex(content);
  Reply up = request("PUT", p.base() + "/api/admin/blob/" + sum, content, bearer(admin));
  ASSERT_EQ(up.status, 200) << up.body;
  Reply down = get(p.base() + "/game/blob/" + sum);
  EXPECT_EQ(down.body.size(), content.size());
  EXPECT_TRUE(down.body == content);
  // A resumed download: the tail from an odd offset, streamed from the file as well.
  const std::size_t from = (1 << 20) + 1;
  Reply tail = request("GET", p.base() + "/game/blob/" + sum, "",
                       {"Range: bytes=" + std::to_string(from) + "-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == content.substr(from));
  // A 96 MiB body held in memory would show here; streaming stays far below it. (Under the
  // address sanitizer, its shadow memory and quarantine dwarf the figure: not measured there.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(p.peakKib(), 48 * 1024);
#endif
}

}  // namespace
}  // namespace tavu::svc::test
