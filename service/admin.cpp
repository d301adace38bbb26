// The admin console's API: statistics, players (coins, items, bans), the day's shop, news and
// maintenance. Only accounts that Service::isAdmin accepts reach these handlers.
#include <algorithm>
#include <set>

#include "accounts.h"
#include "json_int.h"
#include "catalog.h"
#include "messages.h"
#include "routes.h"
#include "shop.h"
#include "text.h"

namespace tavu::svc {

namespace {

// A server counts as online while its last_seen is less than this many seconds old. At exactly 60
// seconds it is offline: with now = 1000, 941 is online and 940 is not.
constexpr std::int64_t kOnlineSeconds = 60;
constexpr std::int64_t kMaxDelta = 1000000000;
// With a balance of at most this and a delta of at most kMaxDelta, the sum stays near 10^12, far
// inside 64 bits, so it can be computed first and clamped afterwards.
constexpr std::int64_t kMaxCoins = 1000000000000;
constexpr std::size_t kMaxDaily = 12;
constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kBodyLimit = 4000;
constexpr std::size_t kMaintLimit = 200;

// Runs a query that yields a single number. An empty `arg` means that nothing is bound, so a
// statement with a placeholder needs a non-empty one. The SQL must return a row even over an empty
// table, as COUNT and COALESCE(SUM(...), 0) do.
std::int64_t scalar(Db& db, const char* sql, const std::string& arg = {}) {
  Stmt s(db, sql);
  if (!arg.empty()) s.bind(arg);
  s.step();
  return s.integer(0);
}

// The account whose id is the body's "user" (a number, or its digits as a text); never a name, which
// could be another player's id written out.
Account target(Db& db, const nlohmann::json& body) {
  // A missing, null or blank "user" gets its own message (no player named); a value that is there
  // but is not an id is refused further down with kPlayerById.
  auto it = body.find("user");
  if (it == body.end() || it->is_null() || (it->is_string() && trim(it->get<std::string>()).empty()))
    throw Refusal{400, msg::kNeedPlayer};
  std::optional<std::int64_t> id;
  if (it->is_number()) id = jsonInt(*it);
  if (it->is_string()) {
    std::string text = trim(it->get<std::string>());
    // Eighteen digits are at most 999999999999999999, which fits in 64 bits, so std::stoll cannot
    // overflow here. A longer text or one with other characters, such as "alice" or "-5", leaves
    // `id` empty and is refused below.
    if (text.size() <= 18 && isAllDigits(text)) id = std::stoll(text);
  }
  if (!id) throw Refusal{400, msg::kPlayerById};
  auto a = accountById(db, *id);
  if (!a) throw Refusal{404, msg::kNoPlayer};
  return *a;
}

nlohmann::json record(Service& svc, Db& db, const Account& a) {
  return playerRecordJson(db, a, svc.isAdmin(a));
}

// Reads the account again, so the reply shows the row after the change and not the copy the
// handler loaded before it. The id must exist, since the result is dereferenced unchecked; callers
// pass one that target() has just found in the same transaction.
HttpResponse userReply(Service& svc, Db& db, std::int64_t id) {
  return jsonReply({{"ok", true}, {"user", record(svc, db, *accountById(db, id))}});
}

// A list of distinct priced catalog ids, of `min` to `max` entries; empty optional otherwise.
std::optional<std::vector<std::string>> pricedIds(const nlohmann::json& body, const char* key,
                                                  std::size_t min, std::size_t max) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array() || it->size() < min || it->size() > max)
    return std::nullopt;
  std::vector<std::string> out;
  // Repeats are looked for within this one list. A single bad entry rejects the whole list, so a
  // caller never gets a shortened one.
  std::set<std::string> seen;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    std::string id = v.get<std::string>();
    const CatalogItem* item = findItem(id);
    // The order matters: the null test comes before the price is read, and insert() both records
    // the id and reports a repeat. Free items have no place in a shop list, hence the price test.
    if (item == nullptr || item->price <= 0 || !seen.insert(id).second) return std::nullopt;
    out.push_back(std::move(id));
  }
  return out;
}

constexpr int kAuditPage = 100;

}  // namespace

// Writes one audit row through the caller's `db`, so that it belongs to the same transaction as
// the change it describes. The names of actor and target are stored as they are now; the ids
// beside them still find the records after a rename. Without `targetAccount` the record belongs to
// no player.
void audit(Service& svc, Db& db, const Call& call, const std::string& action,
           const std::string& target, const nlohmann::json& detail,
           std::optional<std::int64_t> targetAccount) {
  Stmt s(db,
         "INSERT INTO audit(created, actor, actor_name, action, target, detail, target_account) "
         "VALUES(?, ?, ?, ?, ?, ?, ?)");
  // The binds follow the column order of the INSERT. The `replace` handler makes dump() substitute
  // invalid UTF-8, where the default would throw and the action would fail because of its log
  // entry.
  s.bind(svc.now())
      .bind(call.account->id)
      .bind(call.account->name)
      .bind(action)
      .bind(target)
      .bind(detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .bind(targetAccount)
      .run();
}

HttpResponse apiAdminAudit(Service& svc, Call& call) {
  // Newest first, a page at a time: ?before=<id> gives the records older than that one, and "next"
  // in the reply is the "before" of the following page (null on the last). ?limit= sets the page's
  // size (1 to 100); ?player= keeps the records of the account that text names (as a look-up finds
  // it: by id, name or Discord ID) and ?action= those of one action.
  auto query = parseQuery(call.req.query);
  // Reads a whole number from a query value, with the fallback for an empty or absent one. The
  // parse is told not to throw, so text such as "x" becomes a discarded value, which jsonInt
  // rejects, and the caller gets a 400.
  auto number = [](const std::string& text, std::int64_t fallback) {
    if (text.empty()) return fallback;
    auto v = jsonInt(nlohmann::json::parse(text, nullptr, false));
    if (!v) throw Refusal{400, msg::kBadRequest};
    return *v;
  };
  // Without "before" the bound is the largest 64-bit value, so the same `id < ?` condition also
  // serves the first page.
  std::int64_t below = number(trim(query["before"]), INT64_MAX);
  std::int64_t limit = number(trim(query["limit"]), kAuditPage);
  if (limit < 1 || limit > kAuditPage) throw Refusal{400, msg::kBadRequest};
  std::string player = trim(query["player"]);
  std::string action = trim(query["action"]);
  return svc.db().locked([&](Db& db) {
    nlohmann::json entries = nlohmann::json::array();
    nlohmann::json next = nullptr;
    std::optional<std::int64_t> account;
    if (!player.empty()) {
      auto found = lookupPlayers(db, player);
      // An unknown player gives an empty page and not a 404, because this is a filter over
      // records.
      if (found.empty()) return jsonReply({{"entries", entries}, {"next", next}});
      // Only the first match is used. Where digits are both an old name and another account's id,
      // the name wins, as in the look-up.
      account = found[0].account.id;
    }
    std::string sql =
        "SELECT id, created, actor, actor_name, action, target, detail, target_account FROM audit "
        "WHERE id < ?";
    // Optional conditions add placeholders to the text, and the binds below must repeat the same
    // tests in the same order. The values themselves are never joined into the SQL.
    if (account) sql += " AND target_account = ?";
    if (!action.empty()) sql += " AND action = ?";
    sql += " ORDER BY id DESC LIMIT ?";
    Stmt s(db, sql.c_str());
    s.bind(below);
    if (account) s.bind(*account);
    if (!action.empty()) s.bind(action);
    // One row more than the page is requested, to learn whether another page exists. With limit 2
    // and matching ids 9, 8, 7, 6, the third row (7) is not added but sets "next" to 8; the
    // following page then asks for ids below 8 and gets 7 and 6, with "next" null.
    s.bind(limit + 1);
    while (s.step()) {
      if (static_cast<std::int64_t>(entries.size()) == limit) {
        next = entries.back()["id"];
        break;
      }
      entries.push_back({{"id", s.integer(0)},
                         {"time", isoTime(s.integer(1))},
                         {"actorId", s.integer(2)},
                         {"actor", s.text(3)},
                         {"action", s.text(4)},
                         {"target", s.text(5)},
                         {"detail", nlohmann::json::parse(s.text(6), nullptr, false)},
                         {"targetId", s.isNull(7) ? nlohmann::json(nullptr) : nlohmann::json(s.integer(7))}});
    }
    return jsonReply({{"entries", entries}, {"next", next}});
  });
}

HttpResponse apiAdminStats(Service& svc, Call&) {
  // "Today" is the UTC date of svc.now(), compared with the day stored on each purchase, so the
  // sales figures restart at UTC midnight.
  return svc.db().locked([&](Db& db) {
    std::int64_t now = svc.now();
    std::string today = utcDate(now);
    nlohmann::json servers = nlohmann::json::array();
    Stmt s(db, "SELECT name, players, max_players, last_seen FROM game_servers ORDER BY name");
    while (s.step())
      servers.push_back({{"name", s.text(0)},
                         {"online", s.integer(3) > now - kOnlineSeconds},
                         {"players", s.integer(1)},
                         {"max", s.integer(2)},
                         {"lastSeen", isoTime(s.integer(3))}});
    nlohmann::json recent = nlohmann::json::array();
    // The newest 20 purchases. The recipient is a LEFT JOIN so that a purchase without one stays
    // in the list, with "to" as an empty text.
    Stmt p(db,
           "SELECT a.name, p.item, p.price, p.created, COALESCE(r.name, '') FROM purchases p "
           "JOIN accounts a ON a.id = p.account LEFT JOIN accounts r ON r.id = p.recipient "
           "ORDER BY p.id DESC LIMIT 20");
    while (p.step())
      recent.push_back({{"name", p.text(0)},
                        {"item", p.text(1)},
                        {"price", p.integer(2)},
                        {"created", isoTime(p.integer(3))},
                        {"to", p.text(4)}});
    Maintenance m = maintenance(db);
    return jsonReply({
        {"users", scalar(db, "SELECT COUNT(*) FROM accounts")},
        {"matches", scalar(db, "SELECT COUNT(*) FROM matches")},
        {"salesToday", scalar(db, "SELECT COUNT(*) FROM purchases WHERE day = ?", today)},
        {"coinsSpentToday",
         scalar(db, "SELECT COALESCE(SUM(price), 0) FROM purchases WHERE day = ?", today)},
        {"servers", servers},
        {"recent", recent},
        {"maintenance", {{"on", m.on}, {"msg", m.msg}}},
    });
  });
}

HttpResponse apiAdminUser(Service& svc, Call& call) {
  std::string q = trim(parseQuery(call.req.query)["q"]);
  if (q.empty()) throw Refusal{400, msg::kNeedPlayer};
  return svc.db().locked([&](Db& db) {
    // The first match is the player shown; "match" says how it was found, and "others" lists the
    // players the same text names in another way (an old all-digit name beside an account id).
    auto found = lookupPlayers(db, q);
    if (found.empty()) throw Refusal{404, msg::kNoPlayer};
    nlohmann::json others = nlohmann::json::array();
    for (std::size_t i = 1; i < found.size(); i++)
      others.push_back({{"id", found[i].account.id}, {"name", found[i].account.name}, {"match", found[i].how}});
    return jsonReply({{"user", record(svc, db, found[0].account)},
                      {"match", found[0].how},
                      {"others", others}});
  });
}

HttpResponse apiAdminCoins(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto d = body.find("delta");
  auto value = d == body.end() ? std::nullopt : jsonInt(*d);
  // The empty check must come first, since `*value` is read after it. A fraction, a text or a
  // number too large for 64 bits has no value and is refused like one out of range.
  if (!value || *value < -kMaxDelta || *value > kMaxDelta) throw Refusal{400, msg::kBadCoins};
  std::int64_t delta = *value;
  return svc.db().transaction([&](Db& db) {
    // The account is read inside the transaction because the new balance is computed from it and
    // then written as an absolute number, not as an increment.
    Account a = target(db, body);
    // A negative change takes the balance down to 0 at most.
    std::int64_t coins = std::clamp<std::int64_t>(a.coins + delta, 0, kMaxCoins);
    Stmt(db, "UPDATE accounts SET coins = ? WHERE id = ?").bind(coins).bind(a.id).run();
    audit(svc, db, call, "coins", a.name, {{"delta", delta}, {"from", a.coins}, {"to", coins}}, a.id);
    // "clamped": the balance stopped at a bound short of the change asked for.
    return jsonReply({{"ok", true},
                      {"user", record(svc, db, *accountById(db, a.id))},
                      {"from", a.coins},
                      {"to", coins},
                      {"clamped", coins != a.coins + delta}});
  });
}

HttpResponse apiAdminGive(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto it = body.find("item");
  if (it == body.end() || !it->is_string() || !findItem(it->get<std::string>()))
    throw Refusal{400, msg::kUnknownItem};
  std::string item = it->get<std::string>();
  return svc.db().transaction([&](Db& db) {
    Account a = target(db, body);
    // An item the player has already, free ones included, ends the call here, before any audit
    // record is written.
    if (!addOwned(db, a.id, item, "admin", svc.now())) throw Refusal{409, msg::kPlayerHasItem};
    audit(svc, db, call, "give", a.name, {{"item", item}}, a.id);
    return userReply(svc, db, a.id);
  });
}

HttpResponse apiAdminFullLocker(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  return svc.db().transaction([&](Db& db) {
    Account a = target(db, body);
    int granted = 0;
    // Walks the whole catalog and counts just the items that were new to the player. A repeated
    // call grants 0 and still leaves an audit record.
    for (const auto& item : catalogItems())
      if (addOwned(db, a.id, std::string(item.id), "admin", svc.now())) ++granted;
    audit(svc, db, call, "full-locker", a.name, {{"granted", granted}}, a.id);
    return jsonReply(
        {{"user", record(svc, db, *accountById(db, a.id))}, {"granted", granted}});
  });
}

HttpResponse apiAdminBan(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto b = body.find("banned");
  if (b == body.end() || !b->is_boolean()) throw Refusal{400, msg::kBadRequest};
  bool banned = b->get<bool>();
  return svc.db().transaction([&](Db& db) {
    Account a = target(db, body);
    // `a` was loaded before this update, so "was" in the audit detail still holds the earlier
    // state. Lifting a ban does not bring revoked tokens back; the player signs in again.
    Stmt(db, "UPDATE accounts SET banned = ? WHERE id = ?").bind(banned ? 1 : 0).bind(a.id).run();
    if (banned) revokeTokens(db, a.id);  // a ban ends every session at once
    audit(svc, db, call, "ban", a.name, {{"banned", banned}, {"was", a.banned}}, a.id);
    return userReply(svc, db, a.id);
  });
}

// The shop of today and of the days ahead that can be set: a date of the next kShopDaysAhead days.
constexpr int kShopDaysAhead = 7;

// The day a shop request sets: today without "day"; else the start (UTC) of the day it names, which
// must be today or one of the six days after it.
static std::int64_t shopDay(const nlohmann::json& body, std::int64_t now) {
  auto d = body.find("day");
  if (d == body.end() || d->is_null()) return now;
  if (!d->is_string()) throw Refusal{400, msg::kBadShopDay};
  // Finds the day by comparing formatted dates, so no date text has to be parsed: yesterday, the
  // seventh day ahead and "tomorrow" all match nothing and are refused. The returned time keeps
  // the time of day of `now`; users of it take the date with utcDate.
  for (int n = 0; n < kShopDaysAhead; n++) {
    std::int64_t at = now + n * 86400;
    if (utcDate(at) == d->get<std::string>()) return at;
  }
  throw Refusal{400, msg::kBadShopDay};
}

HttpResponse apiAdminShopDays(Service& svc, Call&) {
  return svc.db().locked([&](Db& db) {
    std::int64_t now = svc.now();
    nlohmann::json days = nlohmann::json::array();
    for (int n = 0; n < kShopDaysAhead; n++) {
      std::int64_t at = now + n * 86400;
      ShopDay shop = shopForDay(db, at);
      // "manual" tells a day set by an admin from one filled by the rotation, which the item lists
      // alone do not show.
      days.push_back({{"date", utcDate(at)},
                      {"featured", shop.featured},
                      {"daily", shop.daily},
                      {"manual", hasShopOverride(db, at)}});
    }
    return jsonReply({{"days", days}});
  });
}

HttpResponse apiAdminShop(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  // The day is settled before "reset" is looked at, so a reset can also name a day ahead. Here
  // `now` is a time on the chosen day, not necessarily the present.
  std::int64_t now = shopDay(body, svc.now());
  // Only a boolean true resets. With false or another type the request goes on as a normal setting
  // and needs both lists. Resetting a day that has no override succeeds too.
  if (auto r = body.find("reset"); r != body.end() && r->is_boolean() && r->get<bool>()) {
    return svc.db().transaction([&](Db& db) {
      Stmt(db, "DELETE FROM shop_overrides WHERE day = ?").bind(utcDate(now)).run();
      audit(svc, db, call, "shop", utcDate(now), {{"reset", true}});
      return jsonReply({{"ok", true}, {"shop", shopJson(shopForDay(db, now), now)}});
    });
  }
  auto featured = pricedIds(body, "featured", kFeaturedCount, kFeaturedCount);
  auto daily = pricedIds(body, "daily", 1, kMaxDaily);
  if (!featured || !daily) throw Refusal{400, msg::kBadShop};
  return svc.db().transaction([&](Db& db) {
    // A day has one override at most: setting it again replaces both lists of the existing row.
    Stmt(db,
         "INSERT INTO shop_overrides(day, featured, daily, created) VALUES(?, ?, ?, ?) "
         "ON CONFLICT(day) DO UPDATE SET featured = excluded.featured, daily = excluded.daily, "
         "created = excluded.created")
        .bind(utcDate(now))
        .bind(nlohmann::json(*featured).dump())
        .bind(nlohmann::json(*daily).dump())
        .bind(now)
        .run();
    audit(svc, db, call, "shop", utcDate(now), {{"featured", *featured}, {"daily", *daily}});
    return jsonReply({{"ok", true}, {"shop", shopJson(shopForDay(db, now), now)}});
  });
}

HttpResponse apiAdminNews(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  // "delete" takes precedence: when it is present, the other members of the body are ignored.
  if (auto d = body.find("delete"); d != body.end()) {
    auto value = jsonInt(*d);
    if (!value) throw Refusal{400, msg::kBadRequest};
    std::int64_t id = *value;
    return svc.db().transaction([&](Db& db) {
      Stmt(db, "DELETE FROM news WHERE id = ?").bind(id).run();
      // The change count must be read straight after the DELETE, before audit() runs an INSERT of
      // its own. Zero means there was no such entry. The same holds for the edit below.
      if (db.changes() == 0) throw Refusal{404, msg::kNewsMissing};
      audit(svc, db, call, "news-delete", std::to_string(id), nlohmann::json::object());
      return jsonReply({{"ok", true}});
    });
  }
  // With "id", the entry of that id is edited; without, a new entry is published.
  std::optional<std::int64_t> editId;
  if (auto i = body.find("id"); i != body.end()) {
    editId = jsonInt(*i);
    if (!editId) throw Refusal{400, msg::kBadRequest};
  }
  auto t = body.find("title");
  auto b = body.find("body");
  if (t == body.end() || !t->is_string()) throw Refusal{400, msg::kNewsTitle};
  if (b != body.end() && !b->is_string()) throw Refusal{400, msg::kBadRequest};
  std::string title = trim(t->get<std::string>());
  // A missing "body" becomes an empty text. This applies to edits as well, where it replaces the
  // stored text, so an editor has to send the full entry.
  std::string text = b != body.end() ? trim(b->get<std::string>()) : "";
  if (title.empty()) throw Refusal{400, msg::kNewsTitle};
  // Limits count characters, not bytes, so a Hebrew title may be as long as a Latin one although
  // its letters take two bytes each.
  if (utf8Length(title) > kTitleLimit || utf8Length(text) > kBodyLimit)
    throw Refusal{400, msg::kNewsTooLong};
  if (editId) {
    return svc.db().transaction([&](Db& db) {
      // `created` is left alone, so an edited entry keeps its place in the list.
      Stmt(db, "UPDATE news SET title = ?, body = ? WHERE id = ?").bind(title).bind(text).bind(*editId).run();
      if (db.changes() == 0) throw Refusal{404, msg::kNewsMissing};
      audit(svc, db, call, "news-edit", std::to_string(*editId), {{"title", title}});
      return jsonReply({{"ok", true}, {"id", *editId}});
    });
  }
  return svc.db().transaction([&](Db& db) {
    Stmt(db, "INSERT INTO news(title, body, created) VALUES(?, ?, ?)")
        .bind(title)
        .bind(text)
        .bind(svc.now())
        .run();
    // Taken before audit(), which inserts a row of its own and would change the last inserted id.
    std::int64_t id = db.lastInsertId();
    audit(svc, db, call, "news", std::to_string(id), {{"title", title}});
    return jsonReply({{"ok", true}, {"id", id}});
  });
}

HttpResponse apiAdminMaintenance(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  auto on = body.find("on");
  if (on == body.end() || !on->is_boolean()) throw Refusal{400, msg::kBadRequest};
  auto m = body.find("msg");
  if (m != body.end() && !m->is_string() && !m->is_null()) throw Refusal{400, msg::kBadRequest};
  bool active = on->get<bool>();
  // Three cases: a missing or null "msg" leaves this empty and keeps the stored notice, a text
  // replaces it, and an empty text clears it.
  std::optional<std::string> text;
  if (m != body.end() && m->is_string()) text = trim(m->get<std::string>());
  if (text && utf8Length(*text) > kMaintLimit) throw Refusal{400, msg::kMaintMsgTooLong};
  return svc.db().transaction([&](Db& db) {
    // Switching off keeps the last notice, so the console shows it again next time.
    if (text)
      Stmt(db, "UPDATE maintenance SET active = ?, msg = ? WHERE id = 1")
          .bind(active ? 1 : 0)
          .bind(*text)
          .run();
    else
      Stmt(db, "UPDATE maintenance SET active = ? WHERE id = 1").bind(active ? 1 : 0).run();
    // Read back from the table so that the audit record and the reply hold the notice in force
    // even when the request sent none.
    Maintenance now = maintenance(db);
    audit(svc, db, call, "maintenance", "", {{"on", now.on}, {"msg", now.msg}});
    return jsonReply({{"ok", true}, {"maintenance", {{"on", now.on}, {"msg", now.msg}}}});
  });
}

}  // namespace tavu::svc
