// Two service processes over one database and one data folder, as behind a load balancer:
// whatever one instance records, the other sees, and races between them stay correct (no coin
// spent twice, no gift lost, a match counted once). On PostgreSQL (TAVU_TEST_DATABASE) they share
// the data folder's schema; on SQLite they share the database file.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalog.h"
#include "messages.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

constexpr const char* kKey = "0123456789abcdef-key";

class TwoInstances : public ::testing::Test {
 protected:
  TempDir dir;
  std::string data = dir.path() + "/data";
  ServiceProcess a{data, {}, {"--server-key", kKey}};
  ServiceProcess b{data, {}, {"--server-key", kKey}};
  std::string admin = devSignIn(a.base(), "boss");

  const std::string& base(int i) { return i % 2 == 0 ? a.base() : b.base(); }

  ShopDay shop() {
    nlohmann::json s = get(a.base() + "/api/shop", bearer(admin)).json()["shop"];
    return ShopDay{s["featured"].get<std::vector<std::string>>(),
                   s["daily"].get<std::vector<std::string>>()};
  }
  nlohmann::json me(const std::string& base, const std::string& token) {
    Reply r = get(base + "/api/me", bearer(token));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["profile"];
  }
  void setCoins(const std::string& name, std::int64_t coins) {
    auto id = get(a.base() + "/api/admin/user?q=" + name, bearer(admin)).json()["user"]["id"];
    Reply r = postJson(a.base() + "/api/admin/coins", {{"user", id}, {"delta", -1000000000}},
                       bearer(admin));
    ASSERT_EQ(r.status, 200) << r.body;
    r = postJson(b.base() + "/api/admin/coins", {{"user", id}, {"delta", coins}}, bearer(admin));
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

// Runs `n` calls of `fn(i)` at once, each on a thread of its own.
template <class Fn>
void inParallel(int n, Fn fn) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < n) std::this_thread::yield();
      fn(i);
    });
  for (auto& t : threads) t.join();
}

TEST_F(TwoInstances, StateMadeOnOneIsSeenByTheOther) {
  // A sign-in started on one instance finishes on the other.
  Reply page = get(a.base() + "/auth/discord?port=47201");
  ASSERT_EQ(page.status, 200);
  Reply done = request("POST", b.base() + "/auth/dev",
                       "state=" + stateFrom(page.body) + "&name=wanderer",
                       {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_EQ(done.status, 302) << done.body;
  std::string token = fragmentValue(done.headers["location"], "token");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(me(a.base(), token)["name"], "wanderer");

  // Maintenance and the day's shop set through one instance hold on the other.
  ShopDay today = shop();
  nlohmann::json mine = {{"featured", {today.daily[0], today.daily[1]}},
                         {"daily", {today.featured[0], today.featured[1]}}};
  ASSERT_EQ(postJson(b.base() + "/api/admin/shop", mine, bearer(admin)).status, 200);
  nlohmann::json seen = get(a.base() + "/api/shop", bearer(token)).json()["shop"];
  EXPECT_EQ(seen["featured"], mine["featured"]);
  EXPECT_EQ(seen["daily"], mine["daily"]);
  ASSERT_EQ(postJson(a.base() + "/api/admin/maintenance", {{"on", true}, {"msg", "x"}},
                     bearer(admin))
                .status,
            200);
  Reply refused = postJson(b.base() + "/api/buy", {{"item", today.daily[0]}}, bearer(token));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.error(), std::string(msg::kMaintenance) + ": x");

  // Signing out on one instance ends the token on both.
  ASSERT_EQ(postJson(b.base() + "/api/logout", nlohmann::json::object(), bearer(token)).status,
            200);
  EXPECT_EQ(get(a.base() + "/api/me", bearer(token)).status, 401);
}

TEST_F(TwoInstances, ParallelBuysSpendEachCoinOnce) {
  std::string token = devSignIn(b.base(), "spender");
  ShopDay today = shop();
  std::vector<std::string> items = today.featured;
  items.insert(items.end(), today.daily.begin(), today.daily.end());
  std::int64_t all = 0;
  for (const auto& id : items) all += shopPrice(*findItem(id), today);
  // Enough for about half of the shop.
  const std::int64_t start = all / 2;
  setCoins("spender", start);

  std::mutex mu;
  std::map<std::string, int> bought;  // item -> successful buys
  std::vector<std::pair<std::string, Reply>> refusals;
  std::int64_t spent = 0;
  inParallel(50, [&](int i) {
    const std::string& id = items[static_cast<std::size_t>(i) % items.size()];
    Reply r = postJson(base(i) + "/api/buy", {{"item", id}}, bearer(token));
    std::lock_guard<std::mutex> lock(mu);
    if (r.status == 200) {
      ++bought[id];
      spent += r.json()["price"].get<std::int64_t>();
    } else {
      refusals.emplace_back(id, r);
    }
  });

  nlohmann::json profile = me(a.base(), token);
  std::int64_t left = profile["coins"].get<std::int64_t>();
  EXPECT_GE(left, 0);
  EXPECT_EQ(left, start - spent);
  EXPECT_GT(spent, 0);
  std::set<std::string> owned;
  for (const auto& o : profile["owned"]) owned.insert(o.get<std::string>());
  for (const auto& id : items) {
    SCOPED_TRACE(id);
    EXPECT_LE(bought[id], 1);  // never bought twice
    EXPECT_EQ(owned.count(id), static_cast<std::size_t>(bought[id]));
  }
  for (const auto& [id, r] : refusals) {
    SCOPED_TRACE(id + ": " + r.body);
    ASSERT_EQ(r.status, 409);
    if (r.error() == msg::kNoCoins) {
      // Refused for want of coins: the coins left cannot pay for it either.
      EXPECT_LT(left, shopPrice(*findItem(id), today));
    } else {
      EXPECT_EQ(r.error(), msg::kOwned);
      EXPECT_EQ(bought[id], 1);
    }
  }
  // As many succeeded as the coins allowed: nothing unbought is still affordable.
  for (const auto& id : items) {
    if (bought[id] == 0) {
      EXPECT_LT(left, shopPrice(*findItem(id), today)) << id;
    }
  }
}

TEST_F(TwoInstances, ParallelGiftsAllArrive) {
  // The day's shop holds at most 14 items: 20 gifts of them to one player from 20 senders, so
  // each item arrives once and a second gift of the same item is refused.
  std::string friendToken = devSignIn(a.base(), "lucky");
  ShopDay today = shop();
  std::vector<std::string> items = today.featured;
  items.insert(items.end(), today.daily.begin(), today.daily.end());
  std::vector<std::string> senders;
  for (int i = 0; i < 20; ++i) senders.push_back(devSignIn(base(i), "giver" + std::to_string(i)));

  std::mutex mu;
  std::map<std::string, int> arrived;
  int refusedOwned = 0;
  inParallel(20, [&](int i) {
    const std::string& id = items[static_cast<std::size_t>(i) % items.size()];
    Reply r = postJson(base(i) + "/api/gift", {{"item", id}, {"to", "lucky"}, {"msg", "hi"}},
                       bearer(senders[static_cast<std::size_t>(i)]));
    std::lock_guard<std::mutex> lock(mu);
    if (r.status == 200) {
      ++arrived[id];
    } else {
      EXPECT_EQ(r.status, 409) << r.body;
      EXPECT_EQ(r.error(), msg::kFriendOwns);
      ++refusedOwned;
    }
  });
  EXPECT_EQ(refusedOwned, 20 - static_cast<int>(items.size()));
  nlohmann::json profile = me(b.base(), friendToken);
  EXPECT_EQ(profile["inbox"].size(), items.size());
  std::set<std::string> owned;
  for (const auto& o : profile["owned"]) owned.insert(o.get<std::string>());
  for (const auto& id : items) {
    EXPECT_EQ(arrived[id], 1) << id;
    EXPECT_EQ(owned.count(id), 1u) << id;
  }
}

TEST_F(TwoInstances, AMatchReportSentToBothIsCountedOnce) {
  std::string token = devSignIn(a.base(), "champion");
  std::int64_t before = me(a.base(), token)["coins"].get<std::int64_t>();
  for (int round = 0; round < 5; ++round) {
    nlohmann::json report = {{"match", "m-" + std::to_string(round)},
                             {"server", "eu-1"},
                             {"winner", "champion"},
                             {"kills", {{{"player", "champion"}, {"kills", 2}}}}};
    std::vector<Reply> replies(4);
    inParallel(4, [&](int i) {
      replies[static_cast<std::size_t>(i)] =
          postJson(base(i) + "/api/game/match", report, {std::string("Authorization: Bearer ") + kKey});
    });
    int counted = 0;
    for (const auto& r : replies) {
      ASSERT_EQ(r.status, 200) << r.body;
      if (!r.json().value("duplicate", false)) ++counted;
    }
    EXPECT_EQ(counted, 1) << round;
  }
  nlohmann::json profile = me(b.base(), token);
  EXPECT_EQ(profile["wins"], 5);
  EXPECT_EQ(profile["kills"], 10);
  EXPECT_EQ(profile["coins"].get<std::int64_t>(), before + 5 * (100 + 2 * 10));
}

TEST(Postgres, ConnectionsLostToTheServerAreMadeAgain) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only (TAVU_TEST_DATABASE)";
  TestService svc;
  std::string token = svc.signIn("steady");
  ASSERT_EQ(get(svc.url("/api/me"), bearer(token)).status, 200);
  // The database server ends every connection of this service (as a restart would).
  PGconn* admin = PQconnectdb(std::getenv("TAVU_TEST_DATABASE"));
  std::string sql = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
                    svc.database().schema() + "'";
  PGresult* res = PQexec(admin, sql.c_str());
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(admin);
  EXPECT_GE(PQntuples(res), 1);
  PQclear(res);
  PQfinish(admin);
  // Each connection fails the first request that finds it gone, then connects again.
  int failed = 0;
  long status = 0;
  for (int i = 0; i < 30 && status != 200; ++i) {
    status = get(svc.url("/api/me"), bearer(token)).status;
    if (status != 200) ++failed;
  }
  EXPECT_EQ(status, 200);
  EXPECT_LE(failed, svc.service().config().workerThreads + 2);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(svc.url("/api/me"), bearer(token)).status, 200);
}

}  // namespace
}  // namespace tavu::svc::test
