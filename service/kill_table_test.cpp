// Killed in the middle of writes: while several clients write at once, the service process is killed
// without warning; after a restart every write it acknowledged is there, whole, and nothing it did not
// finish is half there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "crypto.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

namespace fs = std::filesystem;

struct Workload {
  const char* name;
  // Write number `i` through a service at `base` with the admin's token; true when it was acknowledged.
  std::function<bool(const std::string& base, const std::string& admin, int i)> write;
  // After the restart: every acknowledged write is there; `sent` writes were tried in all.
  std::function<void(const std::string& base, const std::string& admin, const std::set<int>& acked, int sent,
                     const std::string& data)>
      verify;
};

// The admin's headers of a JSON request.
Headers json(const std::string& admin) {
  Headers h = bearer(admin);
  h.push_back("Content-Type: application/json");
  return h;
}

// The account id of "player", whom the admin's writes address (set when the test signs it in).
std::string gPlayerId;

std::string blobContent(int i) { return std::string(256 * 1024, char('a' + i % 26)) + std::to_string(i); }

const Workload kWorkloads[] = {
    {"coins",
     [](const std::string& base, const std::string& admin, int) {
       return tryRequest("POST", base + "/api/admin/coins", R"({"user":)" + gPlayerId + R"(,"delta":1})", json(admin)).status == 200;
     },
     [](const std::string& base, const std::string& admin, const std::set<int>& acked, int sent, const std::string&) {
       auto user = get(base + "/api/admin/user?q=player", bearer(admin)).json()["user"];
       long long gained = user["coins"].get<long long>() - 5000;
       EXPECT_GE(gained, (long long)acked.size()) << "an acknowledged grant was lost";
       EXPECT_LE(gained, sent);
       // Each grant and its audit record are one transaction: as many records as coins gained.
       long long records = 0;
       std::string before;
       for (;;) {
         auto page = get(base + "/api/admin/audit" + before, bearer(admin)).json();
         auto entries = page["entries"];
         if (!entries.is_array() || entries.empty()) break;
         for (const auto& e : entries)
           if (e.value("action", "") == "coins") ++records;
         before = "?before=" + std::to_string(entries.back()["id"].get<long long>());
       }
       EXPECT_EQ(records, gained);
     }},
    {"uploads",
     [](const std::string& base, const std::string& admin, int i) {
       std::string content = blobContent(i);
       return tryRequest("PUT", base + "/api/admin/blob/" + sha256Hex(content), content, bearer(admin)).status == 200;
     },
     [](const std::string& base, const std::string&, const std::set<int>& acked, int, const std::string& data) {
       for (int i : acked) {
         std::string content = blobContent(i);
         EXPECT_EQ(get(base + "/game/blob/" + sha256Hex(content)).body, content) << "acknowledged blob " << i;
       }
       // Every stored blob is whole: its name is the hash of its content.
       for (const auto& e : fs::recursive_directory_iterator(data + "/blobs")) {
         if (!e.is_regular_file()) continue;
         std::ifstream in(e.path(), std::ios::binary);
         std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         EXPECT_EQ(sha256Hex(content), e.path().filename().string());
       }
     }},
    {"news",
     [](const std::string& base, const std::string& admin, int i) {
       std::string body = R"({"title":"n)" + std::to_string(i) + R"(","body":"b"})";
       return tryRequest("POST", base + "/api/admin/news", body, json(admin)).status == 200;
     },
     [](const std::string& base, const std::string&, const std::set<int>& acked, int, const std::string&) {
       std::string news = get(base + "/api/news").body;
       for (int i : acked) EXPECT_NE(news.find("\"n" + std::to_string(i) + "\""), std::string::npos) << "news " << i;
     }},
};

void PrintTo(const Workload& w, std::ostream* out) { *out << w.name; }

class KillTable : public ::testing::TestWithParam<Workload> {};

TEST_P(KillTable, EveryAcknowledgedWriteSurvivesAKill) {
  const Workload& w = GetParam();
  TempDir dir;
  std::string data = dir.path() + "/data";
  std::string admin;
  std::set<int> acked;
  std::atomic<int> next{0};
  {
    ServiceProcess p(data);
    admin = devSignIn(p.base(), "boss");
    devSignIn(p.base(), "player");
    gPlayerId = std::to_string(get(p.base() + "/api/admin/user?q=player", bearer(admin)).json()["user"]["id"].get<long long>());
    std::mutex mu;
    std::atomic<bool> killed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++) {
      writers.emplace_back([&] {
        while (!killed) {
          int i = next++;
          if (w.write(p.base(), admin, i)) {
            std::lock_guard<std::mutex> lock(mu);
            acked.insert(i);
          }
        }
      });
    }
    // Kill once writes have been going on for a while, in the middle of whatever is under way.
    for (int i = 0; i < 500; i++) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (acked.size() >= 20) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    p.kill9();
    killed = true;
    for (auto& t : writers) t.join();
  }
  ASSERT_GE(acked.size(), 20u) << "too few writes were acknowledged before the kill";
  ServiceProcess again(data);
  w.verify(again.base(), admin, acked, next.load(), data);
}

INSTANTIATE_TEST_SUITE_P(Writes, KillTable, ::testing::ValuesIn(kWorkloads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavu::svc::test
