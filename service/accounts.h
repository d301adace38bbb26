// Accounts, sign-in tokens, owned items and the records the API shows of a player.
// Every function takes the database inside the caller's transaction or lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "service_types.h"

namespace tavu::svc {

std::optional<Account> accountById(Db& db, std::int64_t id);
std::optional<Account> accountByLogin(Db& db, const std::string& login);
std::optional<Account> accountByName(Db& db, const std::string& name);  // without regard to case

// The account of a player reference: a JSON number is an account id; a text (trimmed) is a name
// (without regard to case), else a Discord id, else an account id written in digits.
std::optional<Account> resolvePlayer(Db& db, const nlohmann::json& ref);

// The accounts a look-up text names, each with how it matched ("name", "discord" or "id"), in that
// order, without repeats: a name written in digits (only older accounts have one) and an account id can
// be two players, and the admin sees both.
struct PlayerMatch {
  const char* how;
  Account account;
};
std::vector<PlayerMatch> lookupPlayers(Db& db, const std::string& text);

// Signs in the account with this login, making it when it is new: `wantedName` (or, when that is
// taken or not a valid name, a free variant of it) with the starting coins. Discord fields are
// refreshed on every sign-in.
Account signInAccount(Db& db, const std::string& login, const std::string& discordId,
                      const std::string& discordName, const std::string& avatar,
                      const std::string& wantedName, std::int64_t startCoins, std::int64_t now);

// Issues a new token: 256 random bits as 64 hexadecimal characters. Only its hash is stored.
std::string issueToken(Db& db, std::int64_t accountId, std::int64_t now, std::int64_t ttlSeconds);
// The account of a token that is known and not expired.
std::optional<Account> accountForToken(Db& db, const std::string& tokenHash, std::int64_t now);
void revokeTokens(Db& db, std::int64_t accountId);
// Removes expired sign-in states and tokens, each table in a short transaction of its own (not
// inside a request's, where it would make every sign-in conflict with every other).
void removeExpired(Db& db, std::int64_t now);

// Free items and the items of the owned table, in catalog order (ids the catalog no longer
// knows at the end).
std::vector<std::string> ownedItems(Db& db, std::int64_t accountId);
bool ownsItem(Db& db, std::int64_t accountId, const std::string& item);
// Adds an item; false when the account has it already.
bool addOwned(Db& db, std::int64_t accountId, const std::string& item, const char* source,
              std::int64_t now);

// The `profile` member of /api/me, /api/name, /api/buy and /api/gift; `admin`: the account has
// admin rights (Service::isAdmin).
nlohmann::json profileJson(Db& db, const Account& a, bool admin);
// The `user` member of the admin API.
nlohmann::json playerRecordJson(Db& db, const Account& a, bool admin);

struct Maintenance {
  bool on = false;
  std::string msg;
};
Maintenance maintenance(Db& db);
// Refuses (503) while maintenance is on, unless the caller is an admin.
void refuseDuringMaintenance(Db& db, bool admin);

}  // namespace tavu::svc
