// The signed-in player's API: news, profile, name, logout, and the online game servers.
#include "accounts.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

// A server is listed while its last_seen is less than this many seconds old. The query compares
// strictly: at time 1000 a server seen at 941 is listed and one seen at 940 is not.
constexpr std::int64_t kOnlineSeconds = 60;

}  // namespace

HttpResponse apiNews(Service& svc, Call&) {
  return svc.db().locked([&](Db& db) {
    nlohmann::json news = nlohmann::json::array();
    Stmt s(db, "SELECT id, title, body, created FROM news ORDER BY id DESC LIMIT 50");
    while (s.step())
      news.push_back({{"id", s.integer(0)},
                      {"title", s.text(1)},
                      {"body", s.text(2)},
                      {"created", isoTime(s.integer(3))}});
    // Read inside the same locked call as the news, so both parts of the reply come from one turn
    // at the database.
    Maintenance m = maintenance(db);
    return jsonReply({{"news", news}, {"maintenance", {{"on", m.on}, {"msg", m.msg}}}});
  });
}

HttpResponse apiMe(Service& svc, Call& call) {
  const Account& a = *call.account;
  return svc.db().locked(
      [&](Db& db) { return jsonReply({{"profile", profileJson(db, a, svc.isAdmin(a))}}); });
}

HttpResponse apiLogout(Service& svc, Call& call) {
  svc.db().transaction([&](Db& db) {
    // Matches the hash of the token that came with this request, so other sign-ins of the same
    // account stay valid.
    Stmt(db, "DELETE FROM tokens WHERE hash = ?").bind(call.tokenHash).run();
  });
  return jsonReply({{"ok", true}});
}

HttpResponse apiName(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto it = body.find("name");
  // A missing or non-string name is refused here, before get<std::string>() could throw on it and
  // before a transaction is opened.
  if (it == body.end() || !it->is_string()) throw Refusal{400, msg::kBadName};
  std::string name = trim(it->get<std::string>());
  return svc.db().transaction([&](Db& db) {
    // Read again inside the transaction, so that the checks, the update and the reply work from
    // the current row and not from the copy the call carries.
    Account a = *accountById(db, call.account->id);
    refuseDuringMaintenance(db, svc.isAdmin(a));
    if (!isValidName(name)) throw Refusal{400, msg::kBadName};
    // Names that are all digits look like account ids; one an account has had since before is kept.
    if (isAllDigits(name) && asciiLower(name) != asciiLower(a.name)) throw Refusal{400, msg::kDigitName};
    // The lookup ignores letter case, so the account may find itself. Comparing ids lets a player
    // change "New_Name1" to "new_name1".
    auto holder = accountByName(db, name);
    if (holder && holder->id != a.id) throw Refusal{409, msg::kNameTaken};
    // name and name_key have to change together: accountByName looks only at name_key, so a stale
    // key would keep the old name taken and leave the new one free.
    Stmt(db, "UPDATE accounts SET name = ?, name_key = ? WHERE id = ?")
        .bind(name)
        .bind(asciiLower(name))
        .bind(a.id)
        .run();
    // profileJson takes the name from this struct, not from the row just updated.
    a.name = name;
    return jsonReply({{"profile", profileJson(db, a, svc.isAdmin(a))}});
  });
}

HttpResponse apiServers(Service& svc, Call&) {
  return svc.db().locked([&](Db& db) {
    nlohmann::json servers = nlohmann::json::array();
    Stmt s(db,
           "SELECT name, players, max_players FROM game_servers WHERE last_seen > ? "
           "ORDER BY players DESC, name");
    s.bind(svc.now() - kOnlineSeconds);
    while (s.step())
      servers.push_back({{"name", s.text(0)},
                         {"players", s.integer(1)},
                         {"max", s.integer(2)},
                         {"online", true}});
    return jsonReply({{"servers", servers}});
  });
}

}  // namespace tavu::svc
