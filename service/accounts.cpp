/*
 * Finds, creates and changes player accounts, along with their sign-in tokens and owned items, and
 * builds the JSON that describes a player. Account lookups go through one query helper, which
 * turns a row into an Account copy; later changes to the row do not reach that copy. A sign-in
 * finds or creates the account, then a token is issued, of which only the hash is stored, and
 * later requests are matched by that hash. Most functions open no transaction of their own, so a
 * caller that checks and then writes has to wrap both steps in one.
 */
#include "accounts.h"

#include <algorithm>
#include <unordered_set>

#include "catalog.h"
#include "crypto.h"
#include "json_int.h"
#include "messages.h"
#include "text.h"

namespace tavu::svc {

namespace {

// readAccount picks these columns by position, so a change in their order or number has to be made
// there too. The space at the end lets a WHERE clause follow directly.
constexpr const char* kColumns =
    "SELECT id, login, discord_id, discord_name, avatar, name, coins, wins, kills, banned, admin "
    "FROM accounts ";

Account readAccount(const Stmt& s) {
  Account a;
  a.id = s.integer(0);
  a.login = s.text(1);
  a.discordId = s.text(2);
  a.discordName = s.text(3);
  a.avatar = s.text(4);
  a.name = s.text(5);
  a.coins = s.integer(6);
  a.wins = s.integer(7);
  a.kills = s.integer(8);
  a.banned = s.integer(9) != 0;
  a.adminFlag = s.integer(10) != 0;
  return a;
}

// Runs the account query with the given clause and returns its first row, or nothing. The bind
// callback has to fill each placeholder in the clause before the statement is stepped.
template <class Bind>
std::optional<Account> queryOne(Db& db, const std::string& where, Bind bind) {
  Stmt s(db, std::string(kColumns) + where);
  bind(s);
  if (!s.step()) return std::nullopt;
  return readAccount(s);
}

// Goes through accountByName, so a name that differs only in letter case counts as taken.
bool nameFree(Db& db, const std::string& name) {
  return !accountByName(db, name).has_value();
}

// A valid, free name made from `wanted`: its letters, digits and "_" (at most 16), padded when
// too short, with a number appended when taken.
std::string freeName(Db& db, const std::string& wanted) {
  // Other bytes are dropped, not replaced: "Dr. Who!" gives "DrWho", and a name wholly in Hebrew
  // letters gives an empty base.
  std::string base;
  for (char c : wanted)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      base += c;
  if (base.size() > 16) base.resize(16);
  // A base under 3 characters is replaced as a whole: "ab" becomes "player".
  if (base.size() < 3) base = "player";
  // A name is never all digits, so that it cannot be mistaken for an account id.
  if (isAllDigits(base)) base = ("p" + base).substr(0, 16);
  if (nameFree(db, base)) return base;
  // Counts up from 2 until a name is free, shortening the base so that the result stays within 16
  // characters. A taken "abcdefghijklmnop" is tried as "abcdefghijklmno2", and from 10 on as
  // "abcdefghijklmn10".
  for (int n = 2;; ++n) {
    std::string suffix = std::to_string(n);
    std::string candidate = base.substr(0, 16 - suffix.size()) + suffix;
    if (nameFree(db, candidate)) return candidate;
  }
}

}  // namespace

std::optional<Account> accountById(Db& db, std::int64_t id) {
  return queryOne(db, "WHERE id = ?", [&](Stmt& s) { s.bind(id); });
}

std::optional<Account> accountByLogin(Db& db, const std::string& login) {
  return queryOne(db, "WHERE login = ?", [&](Stmt& s) { s.bind(login); });
}

// Compares the lower-case form with name_key, so whatever writes a name has to store
// asciiLower(name) there.
std::optional<Account> accountByName(Db& db, const std::string& name) {
  return queryOne(db, "WHERE name_key = ?", [&](Stmt& s) { s.bind(asciiLower(name)); });
}

// Finds the player a request refers to. A JSON integer is taken only as an account id; a string is
// tried as a name, then as a Discord id, then as an account id, and the first match wins. So the
// string "123" finds a player named 123 before account 123.
std::optional<Account> resolvePlayer(Db& db, const nlohmann::json& ref) {
  if (ref.is_number_integer()) {
    auto id = jsonInt(ref);
    return id ? accountById(db, *id) : std::nullopt;
  }
  if (!ref.is_string()) return std::nullopt;
  std::string text = trim(ref.get<std::string>());
  if (text.empty()) return std::nullopt;
  if (auto a = accountByName(db, text)) return a;
  // Accounts may have an empty discord_id, which must not count as a match. If several accounts
  // share one id, the lowest account id is taken.
  if (auto a = queryOne(db, "WHERE discord_id = ? AND discord_id <> '' ORDER BY id LIMIT 1",
                        [&](Stmt& s) { s.bind(text); }))
    return a;
  // Eighteen digits always fit in 64 bits, so std::stoll cannot go out of range. The text is known
  // not to be empty here, which matters because all_of holds for an empty range.
  if (text.size() <= 18 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return accountById(db, std::stoll(text));
  return std::nullopt;
}

// Unlike resolvePlayer, collects the matches of all three readings, so that an ambiguous text
// shows each account it could mean. The text is used as given, without trimming.
std::vector<PlayerMatch> lookupPlayers(Db& db, const std::string& text) {
  std::vector<PlayerMatch> out;
  auto add = [&](const char* how, std::optional<Account> a) {
    if (!a) return;
    // An account found in more than one way is listed once, under the first way that found it.
    for (const auto& m : out)
      if (m.account.id == a->id) return;
    out.push_back({how, std::move(*a)});
  };
  if (text.empty()) return out;
  add("name", accountByName(db, text));
  add("discord", queryOne(db, "WHERE discord_id = ? AND discord_id <> '' ORDER BY id LIMIT 1",
                          [&](Stmt& s) { s.bind(text); }));
  if (text.size() <= 18 && isAllDigits(text)) add("id", accountById(db, std::stoll(text)));
  return out;
}

// Returns the account of this login, creating it on the first sign-in. For an existing account
// wantedName and startCoins are ignored, so a player keeps the chosen name and the coins.
Account signInAccount(Db& db, const std::string& login, const std::string& discordId,
                      const std::string& discordName, const std::string& avatar,
                      const std::string& wantedName, std::int64_t startCoins, std::int64_t now) {
  if (auto a = accountByLogin(db, login)) {
    // Without a Discord id the stored Discord name and avatar are left as they are.
    if (!discordId.empty()) {
      Stmt(db, "UPDATE accounts SET discord_name = ?, avatar = ? WHERE id = ?")
          .bind(discordName)
          .bind(avatar)
          .bind(a->id)
          .run();
      // The copy was read before the update, so it is brought in line with the row by hand.
      a->discordName = discordName;
      a->avatar = avatar;
    }
    return *a;
  }
  // The name is found free here and taken only by the insert below. Both need to run in one
  // transaction, or another sign-in could take the name in between.
  std::string name = freeName(db, wantedName);
  Stmt(db,
       "INSERT INTO accounts(login, discord_id, discord_name, avatar, name, name_key, coins, "
       "created) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(login)
      .bind(discordId)
      .bind(discordName)
      .bind(avatar)
      .bind(name)
      .bind(asciiLower(name))
      .bind(startCoins)
      .bind(now)
      .run();
  // Read back so that the result also holds the columns the insert did not set, such as wins and
  // kills. This has to follow the insert directly, since lastInsertId refers to the latest one.
  return *accountById(db, db.lastInsertId());
}

// Returns the token itself, which cannot be had again later because the table keeps only its hash.
// ttl is in the same unit as now, seconds.
std::string issueToken(Db& db, std::int64_t accountId, std::int64_t now, std::int64_t ttl) {
  std::string token = randomHex(32);
  Stmt(db, "INSERT INTO tokens(hash, account, created, expires) VALUES(?, ?, ?, ?)")
      .bind(sha256Hex(token))
      .bind(accountId)
      .bind(now)
      .bind(now + ttl)
      .run();
  return token;
}

// Expects the hash as issueToken stores it, not the token. A token issued at 1000 with a ttl of 60
// works up to 1059 and is refused at 1060.
std::optional<Account> accountForToken(Db& db, const std::string& tokenHash, std::int64_t now) {
  Stmt s(db, "SELECT account FROM tokens WHERE hash = ? AND expires > ?");
  s.bind(tokenHash).bind(now);
  if (!s.step()) return std::nullopt;
  return accountById(db, s.integer(0));
}

// Deletes exactly the tokens that accountForToken already refuses, as "<=" here is the opposite of
// ">" there. Each table has a transaction of its own.
void removeExpired(Db& db, std::int64_t now) {
  db.transaction(
      [&](Db& t) { Stmt(t, "DELETE FROM signin_states WHERE expires <= ?").bind(now).run(); });
  db.transaction([&](Db& t) { Stmt(t, "DELETE FROM tokens WHERE expires <= ?").bind(now).run(); });
}

// Signs the account out everywhere, where a logout removes a single token.
void revokeTokens(Db& db, std::int64_t accountId) {
  Stmt(db, "DELETE FROM tokens WHERE account = ?").bind(accountId).run();
}

// Lists the catalogue's items first, in its order, then owned ids that the catalogue does not
// have.
std::vector<std::string> ownedItems(Db& db, std::int64_t accountId) {
  std::unordered_set<std::string> rows;
  Stmt s(db, "SELECT item FROM owned WHERE account = ?");
  s.bind(accountId);
  while (s.step()) rows.insert(s.text(0));
  std::vector<std::string> out;
  for (const auto& it : catalogItems()) {
    std::string id(it.id);
    // Items of price 0 belong to everyone and need no row. For the others, erase both tells
    // whether a row exists and takes it out of the set, so that it is not listed again below.
    if (it.price == 0 || rows.erase(id)) out.push_back(std::move(id));
  }
  std::vector<std::string> rest(rows.begin(), rows.end());
  // An unordered_set has no dependable order; sorting keeps the reply the same from one call to
  // the next.
  std::sort(rest.begin(), rest.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

bool ownsItem(Db& db, std::int64_t accountId, const std::string& item) {
  if (const CatalogItem* it = findItem(item); it && it->price == 0) return true;
  Stmt s(db, "SELECT 1 FROM owned WHERE account = ? AND item = ?");
  s.bind(accountId).bind(item);
  return s.step();
}

// Returns false and writes nothing if the account has the item already, which includes any item of
// price 0. The id is not checked against the catalogue.
bool addOwned(Db& db, std::int64_t accountId, const std::string& item, const char* source,
              std::int64_t now) {
  if (ownsItem(db, accountId, item)) return false;
  Stmt(db, "INSERT INTO owned(account, item, source, acquired) VALUES(?, ?, ?, ?)")
      .bind(accountId)
      .bind(item)
      .bind(source)
      .bind(now)
      .run();
  return true;
}

nlohmann::json profileJson(Db& db, const Account& a, bool admin) {
  nlohmann::json inbox = nlohmann::json::array();
  // The LEFT JOIN keeps a gift whose sender has no account row, with an empty name. Only the 100
  // newest gifts are sent.
  Stmt s(db,
         "SELECT g.item, COALESCE(a.name, ''), g.msg, g.created FROM gifts g "
         "LEFT JOIN accounts a ON a.id = g.sender WHERE g.recipient = ? ORDER BY g.id DESC "
         "LIMIT 100");
  s.bind(a.id);
  while (s.step())
    inbox.push_back({{"item", s.text(0)},
                     {"from", s.text(1)},
                     {"msg", s.text(2)},
                     {"created", isoTime(s.integer(3))}});
  return {{"id", a.id},
          {"name", a.name},
          {"discord", a.discordName},
          {"avatar", a.avatar},
          {"coins", a.coins},
          {"wins", a.wins},
          {"kills", a.kills},
          {"owned", ownedItems(db, a.id)},
          {"inbox", inbox},
          {"admin", admin}};
}

// Unlike profileJson, includes the Discord id and the ban flag and leaves out the inbox. The admin
// value comes from the caller, not from a.adminFlag.
nlohmann::json playerRecordJson(Db& db, const Account& a, bool admin) {
  return {{"id", a.id},
          {"name", a.name},
          {"discord", a.discordName},
          {"discordId", a.discordId},
          {"coins", a.coins},
          {"owned", ownedItems(db, a.id)},
          {"wins", a.wins},
          {"kills", a.kills},
          {"banned", a.banned},
          {"admin", admin}};
}

Maintenance maintenance(Db& db) {
  Stmt s(db, "SELECT active, msg FROM maintenance WHERE id = 1");
  Maintenance m;
  // Without a row the defaults of Maintenance are returned.
  if (s.step()) {
    m.on = s.integer(0) != 0;
    m.msg = s.text(1);
  }
  return m;
}

// Throws for everyone but admins while maintenance is on. Callers that change data run it inside
// their transaction before writing, so that the refusal leaves nothing half done.
void refuseDuringMaintenance(Db& db, bool admin) {
  Maintenance m = maintenance(db);
  if (!m.on || admin) return;
  throw Refusal{503, m.msg.empty() ? std::string(msg::kMaintenance)
                                   : std::string(msg::kMaintenance) + ": " + m.msg};
}

}  // namespace tavu::svc
