// The game servers' API, authorised by the shared server key: heartbeats (a server is online for
// 60 seconds after each) and match reports, which count matches, wins and kills and pay coins.
//
// POST /api/game/heartbeat {"name": text, "players": n, "max": n}
// POST /api/game/match {"match": optional id of the server's own, "server": text,
//                       "winner": player or null, "kills": [{"player": player, "kills": n}]}
// A player is an account id (number) or a player name (text). A report whose "match" id was
// seen before is acknowledged and not counted again, so a server may safely resend.
#include <map>

#include "accounts.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

constexpr std::int64_t kMaxPlayers = 10000;
constexpr std::int64_t kMaxKills = 10000;
constexpr std::size_t kMaxReportPlayers = 200;

std::int64_t intMember(const nlohmann::json& j, const char* key, std::int64_t min,
                       std::int64_t max) {
  auto it = j.find(key);
  auto v = it == j.end() ? std::nullopt : jsonInt(*it);
  if (!v || *v < min || *v > max) throw Refusal{400, msg::kBadRequest};
  return *v;
}

std::string textMember(const nlohmann::json& j, const char* key, std::size_t maxLen) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw Refusal{400, msg::kBadRequest};
  std::string v = trim(it->get<std::string>());
  if (utf8Length(v) > maxLen) throw Refusal{400, msg::kBadRequest};
  for (unsigned char c : v)
    if (c < 0x20) throw Refusal{400, msg::kBadRequest};
  return v;
}

Account player(Db& db, const nlohmann::json& ref) {
  auto a = resolvePlayer(db, ref);
  if (!a) throw Refusal{400, msg::kUnknownPlayer + (ref.is_string() ? ref.get<std::string>()
                                                                     : ref.dump())};
  return *a;
}

}  // namespace

HttpResponse apiGameHeartbeat(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  std::string name = textMember(body, "name", 64);
  if (name.empty()) throw Refusal{400, msg::kBadRequest};
  std::int64_t max = intMember(body, "max", 1, kMaxPlayers);
  std::int64_t players = intMember(body, "players", 0, max);
  svc.db().transaction([&](Db& db) {
    Stmt(db,
         "INSERT INTO game_servers(name, players, max_players, last_seen) VALUES(?, ?, ?, ?) "
         "ON CONFLICT(name) DO UPDATE SET players = excluded.players, "
         "max_players = excluded.max_players, last_seen = excluded.last_seen")
        .bind(name)
        .bind(players)
        .bind(max)
        .bind(svc.now())
        .run();
  });
  return jsonReply({{"ok", true}});
}

HttpResponse apiGameMatch(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  std::string reportId = textMember(body, "match", 64);
  std::string server = textMember(body, "server", 64);
  auto kills = body.find("kills");
  if (kills != body.end() && !kills->is_array() && !kills->is_null())
    throw Refusal{400, msg::kBadRequest};
  if (kills != body.end() && kills->is_array() && kills->size() > kMaxReportPlayers)
    throw Refusal{400, msg::kBadRequest};
  auto winnerRef = body.find("winner");

  return svc.db().transaction([&](Db& db) {
    if (!reportId.empty()) {
      Stmt seen(db, "SELECT id FROM matches WHERE report_id = ?");
      seen.bind(reportId);
      if (seen.step()) return jsonReply({{"ok", true}, {"id", seen.integer(0)}, {"duplicate", true}});
    }
    std::optional<Account> winner;
    if (winnerRef != body.end() && !winnerRef->is_null()) winner = player(db, *winnerRef);

    std::map<std::int64_t, std::int64_t> killsOf;  // account id -> kills
    if (kills != body.end() && kills->is_array()) {
      for (const auto& row : *kills) {
        if (!row.is_object() || !row.contains("player")) throw Refusal{400, msg::kBadRequest};
        Account a = player(db, row["player"]);
        std::int64_t n = intMember(row, "kills", 0, kMaxKills);
        if (!killsOf.emplace(a.id, n).second) throw Refusal{400, msg::kBadRequest};
      }
    }
    if (winner) killsOf.emplace(winner->id, 0);

    Stmt(db, "INSERT INTO matches(report_id, server, winner, created) VALUES(?, ?, ?, ?)")
        .bind(reportId.empty() ? std::nullopt : std::optional<std::string>(reportId))
        .bind(server)
        .bind(winner ? std::optional<std::int64_t>(winner->id) : std::nullopt)
        .bind(svc.now())
        .run();
    std::int64_t matchId = db.lastInsertId();
    nlohmann::json paid = nlohmann::json::array();
    for (const auto& [id, n] : killsOf) {
      bool won = winner && winner->id == id;
      std::int64_t coins = n * svc.config().killCoins + (won ? svc.config().winCoins : 0);
      Stmt(db,
           "UPDATE accounts SET kills = kills + ?, wins = wins + ?, coins = coins + ? "
           "WHERE id = ?")
          .bind(n)
          .bind(won ? 1 : 0)
          .bind(coins)
          .bind(id)
          .run();
      Stmt(db, "INSERT INTO match_players(match, account, kills, coins) VALUES(?, ?, ?, ?)")
          .bind(matchId)
          .bind(id)
          .bind(n)
          .bind(coins)
          .run();
      paid.push_back({{"id", id}, {"coins", coins}});
    }
    return jsonReply({{"ok", true}, {"id", matchId}, {"paid", paid}});
  });
}

}  // namespace tavu::svc
