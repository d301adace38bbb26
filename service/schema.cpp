// The database schema, one migration per version. Never edit a migration that has shipped:
// append a new one.
#include "db.h"

namespace tavu::svc {

// Supplies the SQL that builds the service's database as an ordered list of scripts, where a
// script's position is its version: index 0 brings an empty database to version 1, and the three
// entries here end at version 3. Order matters because later scripts build on earlier ones: the
// second refers to accounts and the third alters releases, both created by the first. Several
// rules live in the tables themselves, so a write that breaks one fails in the database: a balance
// cannot go below zero, an account cannot own the same item twice, and maintenance has room for
// one row only.
const std::vector<const char*>& migrations() {
  // Built once, on the first call, which C++ makes safe when several threads arrive together. Keep
  // the comma after each script: adjacent string literals join, so without it two migrations would
  // become one entry and the list's size, which the schema test compares with the database's
  // version, would be one short. The SQL comments inside the raw strings are part of the text. A
  // column added later as NOT NULL needs a default, as signature has, because release rows may
  // already exist; those rows get ''.
  static const std::vector<const char*> all = {
      // 1: accounts, sign-in, items, shop, news, maintenance, game servers, releases.
      R"sql(
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,            -- 'discord:<id>' or 'dev:<lowercase name>'
  discord_id TEXT NOT NULL DEFAULT '',
  discord_name TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,         -- the name in lowercase: names are unique without case
  coins INTEGER NOT NULL CHECK(coins >= 0),
  wins INTEGER NOT NULL DEFAULT 0,
  kills INTEGER NOT NULL DEFAULT 0,
  banned INTEGER NOT NULL DEFAULT 0,
  admin INTEGER NOT NULL DEFAULT 0,      -- set by the demo command; the admins setting adds more
  created INTEGER NOT NULL
);
CREATE INDEX accounts_discord ON accounts(discord_id);

CREATE TABLE tokens(
  hash TEXT PRIMARY KEY,                 -- SHA-256 of the token; the token itself is never stored
  account INTEGER NOT NULL REFERENCES accounts(id),
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX tokens_account ON tokens(account);

CREATE TABLE signin_states(
  hash TEXT PRIMARY KEY,                 -- SHA-256 of the state value sent through the browser
  port INTEGER NOT NULL,
  expires INTEGER NOT NULL
);

CREATE TABLE owned(
  account INTEGER NOT NULL REFERENCES accounts(id),
  item TEXT NOT NULL,
  source TEXT NOT NULL,                  -- 'buy', 'gift', 'admin'
  acquired INTEGER NOT NULL,
  PRIMARY KEY(account, item)
) WITHOUT ROWID;

CREATE TABLE gifts(
  id INTEGER PRIMARY KEY,
  recipient INTEGER NOT NULL REFERENCES accounts(id),
  sender INTEGER NOT NULL REFERENCES accounts(id),
  item TEXT NOT NULL,
  msg TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE INDEX gifts_recipient ON gifts(recipient, id);

CREATE TABLE purchases(
  id INTEGER PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id),   -- who paid
  item TEXT NOT NULL,
  price INTEGER NOT NULL,
  recipient INTEGER REFERENCES accounts(id),          -- set for a gift
  day TEXT NOT NULL,                                  -- UTC date, YYYY-MM-DD
  created INTEGER NOT NULL
);
CREATE INDEX purchases_day ON purchases(day);

CREATE TABLE news(
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  created INTEGER NOT NULL
);

CREATE TABLE shop_overrides(
  day TEXT PRIMARY KEY,                  -- UTC date, YYYY-MM-DD
  featured TEXT NOT NULL,                -- JSON array of item ids
  daily TEXT NOT NULL,                   -- JSON array of item ids
  created INTEGER NOT NULL
);

CREATE TABLE maintenance(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  active INTEGER NOT NULL,
  msg TEXT NOT NULL
);
INSERT INTO maintenance(id, active, msg) VALUES(1, 0, '');

CREATE TABLE game_servers(
  name TEXT PRIMARY KEY,
  players INTEGER NOT NULL,
  max_players INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);

CREATE TABLE matches(
  id INTEGER PRIMARY KEY,
  report_id TEXT UNIQUE,                 -- the game server's own id of the match, when given
  server TEXT NOT NULL,
  winner INTEGER REFERENCES accounts(id),
  created INTEGER NOT NULL
);

CREATE TABLE match_players(
  match INTEGER NOT NULL REFERENCES matches(id),
  account INTEGER NOT NULL REFERENCES accounts(id),
  kills INTEGER NOT NULL,
  coins INTEGER NOT NULL,
  PRIMARY KEY(match, account)
);

CREATE TABLE releases(
  id INTEGER PRIMARY KEY,                -- the newest row is the current release
  version TEXT NOT NULL,
  manifest TEXT NOT NULL,                -- compact JSON, served as it stands
  created INTEGER NOT NULL
);
)sql",
      // 2: the audit log of admin actions.
      R"sql(
CREATE TABLE audit(
  id INTEGER PRIMARY KEY,
  created INTEGER NOT NULL,
  actor INTEGER NOT NULL REFERENCES accounts(id),
  actor_name TEXT NOT NULL,              -- the admin's name at the time
  action TEXT NOT NULL,                  -- 'coins', 'ban', 'release', ...
  target TEXT NOT NULL,                  -- the player's name, a version, a blob's hash, ...
  detail TEXT NOT NULL                   -- compact JSON of the action's settings
);
)sql",
      // 3: release signatures.
      R"sql(
ALTER TABLE releases ADD COLUMN signature TEXT NOT NULL DEFAULT '';  -- base64 of the DER signature; '' unsigned
)sql",
  };
  // The reference stays valid until static objects are destroyed at exit, and each call gives the
  // same vector, so callers may keep it without copying. The strings are literals, so nobody frees
  // them.
  return all;
}

}  // namespace tavu::svc
