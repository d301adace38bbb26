// The schema on both engines after every migration: the same tables, columns, (mapped) types,
// NOT NULL columns and named indexes, so a migration changed in one dialect only fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "db.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

struct Column {
  std::string type;
  bool notNull = false;
};

struct Schema {
  std::map<std::string, std::map<std::string, Column>> tables;
  std::set<std::string> indexes;  // the indexes the migrations name (not those of keys)
  int version = 0;
};

// SQLite's declared types and the PostgreSQL types the other dialect writes for them.
const std::map<std::string, std::string> kPostgresTypeOf = {{"INTEGER", "bigint"},
                                                            {"TEXT", "text"}};

Schema sqliteSchema(Db& db) {
  Schema out;
  out.version = db.schemaVersion();
  db.locked([&](Db& d) {
    Stmt s(d,
           "SELECT m.name, p.name, p.type, p.\"notnull\", p.pk FROM sqlite_master m, "
           "pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'");
    while (s.step()) {
      auto it = kPostgresTypeOf.find(s.text(2));
      std::string type = it == kPostgresTypeOf.end() ? "unmapped " + s.text(2) : it->second;
      // Key columns hold no NULL on PostgreSQL; SQLite's table_info leaves them unmarked.
      out.tables[s.text(0)][s.text(1)] = {type, s.integer(3) != 0 || s.integer(4) != 0};
    }
    Stmt i(d,
           "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
           "'sqlite_autoindex%'");
    while (i.step()) out.indexes.insert(i.text(0));
  });
  return out;
}

Schema postgresSchema(Db& db) {
  Schema out;
  out.version = db.schemaVersion();
  db.locked([&](Db& d) {
    // tavu_schema holds the version (SQLite keeps it in the file's header).
    Stmt s(d,
           "SELECT table_name, column_name, data_type, is_nullable FROM "
           "information_schema.columns WHERE table_schema = current_schema() AND "
           "table_name <> 'tavu_schema'");
    while (s.step()) out.tables[s.text(0)][s.text(1)] = {s.text(2), s.text(3) == "NO"};
    Stmt i(d,
           "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
           "indexname NOT LIKE '%\\_pkey' AND indexname NOT LIKE '%\\_key'");
    while (i.step()) out.indexes.insert(i.text(0));
  });
  return out;
}

std::string describe(const Schema& s) {
  std::ostringstream o;
  o << "version " << s.version << "\n";
  for (const auto& [table, columns] : s.tables) {
    o << table << ":";
    for (const auto& [name, c] : columns)
      o << " " << name << " " << c.type << (c.notNull ? " not null" : "") << ",";
    o << "\n";
  }
  for (const auto& i : s.indexes) o << "index " << i << "\n";
  return o.str();
}

TEST(Schema, EveryMigrationIsWrittenForBothEngines) {
  const auto& all = migrations();
  ASSERT_FALSE(all.empty());
  for (std::size_t v = 0; v < all.size(); ++v) {
    SCOPED_TRACE("migration " + std::to_string(v + 1));
    for (auto engine : {DbConn::Engine::Sqlite, DbConn::Engine::Postgres}) {
      const char* text = all[v].text(engine);
      ASSERT_NE(text, nullptr);
      EXPECT_NE(std::string(text).find_first_not_of(" \n"), std::string::npos);
    }
  }
}

TEST(Schema, SqliteTypesAllHaveAPostgresCounterpart) {
  TempDir dir;
  auto db = Db::sqlite(dir.path() + "/tavu.db");
  Schema s = sqliteSchema(*db);
  EXPECT_EQ(s.version, static_cast<int>(migrations().size()));
  EXPECT_TRUE(s.tables.count("accounts")) << describe(s);
  EXPECT_EQ(describe(s).find("unmapped"), std::string::npos) << describe(s);
}

TEST(Schema, BothEnginesMakeTheSameTables) {
  if (!TestDatabase::postgres())
    GTEST_SKIP() << "PostgreSQL half: run with e2e/with-postgres.sh";
  TempDir dir;
  TestDatabase pg(dir.path() + "/pg", true);
  auto lite = Db::sqlite(dir.path() + "/tavu.db");
  auto post = Db::postgres(pg.url(), 1);
  Schema a = sqliteSchema(*lite);
  Schema b = postgresSchema(*post);
  // The whole schema as text: a failure shows the one line that differs.
  EXPECT_EQ(describe(a), describe(b));
}

// A PostgreSQL database opens its whole pool at start: a burst of requests on a fresh instance finds
// its connections made (each one is a new server process) instead of making them all at once.
TEST(Schema, PostgresPoolIsOpenedAtStart) {
  if (!TestDatabase::postgres()) GTEST_SKIP() << "PostgreSQL only: run with e2e/with-postgres.sh";
  TempDir dir;
  TestDatabase pg(dir.path() + "/pg", true);
  auto db = Db::postgres(pg.url(), 4);
  std::int64_t open = db->locked([&](Db& d) {
    Stmt s(d, "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = ?");
    s.bind(pg.schema());
    return s.step() ? s.integer(0) : -1;
  });
  EXPECT_EQ(open, 4);
  EXPECT_EQ(db->openAll(), 4);  // nothing more to open
}

}  // namespace
}  // namespace tavu::svc::test
