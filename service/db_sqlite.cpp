// The SQLite engine: one connection in WAL mode over a file in the data folder.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db.h"

namespace tavu::svc {

namespace {

// The database holds accounts and token hashes: readable by the service's user alone. SQLite
// gives its -wal and -shm files the database file's mode, so the file is made (or corrected)
// before SQLite opens it; files left by an older version are corrected too.
void makePrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw DbError("cannot open " + path + ": " + std::strerror(errno));
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw DbError("cannot make " + path + " private: " + std::strerror(err));
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
}

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DbError(std::string("database ") + what + ": " + sqlite3_errmsg(db));
}

class SqliteStmt : public StmtImpl {
 public:
  SqliteStmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) !=
        SQLITE_OK)
      fail(db, "prepare");
  }
  ~SqliteStmt() override { sqlite3_finalize(st_); }

  void bindInt(std::int64_t v) override {
    if (sqlite3_bind_int64(st_, next_++, v) != SQLITE_OK) fail(db_, "bind");
  }
  void bindText(std::string_view v) override {
    if (sqlite3_bind_text64(st_, next_++, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
      fail(db_, "bind");
  }
  void bindNull() override {
    if (sqlite3_bind_null(st_, next_++) != SQLITE_OK) fail(db_, "bind");
  }
  bool step() override {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  std::int64_t integer(int col) const override { return sqlite3_column_int64(st_, col); }
  std::string text(int col) const override {
    const unsigned char* p = sqlite3_column_text(st_, col);
    if (p == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
  }
  bool isNull(int col) const override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int next_ = 1;
};

class SqliteConn : public DbConn {
 public:
  explicit SqliteConn(const std::string& path) {
    makePrivate(path);
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL with FULL sync: a transaction that has committed survives a crash of the process or
    // of the machine.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~SqliteConn() override { sqlite3_close(db_); }

  std::unique_ptr<StmtImpl> prepare(std::string_view sql) override {
    return std::make_unique<SqliteStmt>(db_, sql);
  }
  void exec(const char* sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw DbError(std::string("database: ") + msg);
    }
  }
  // One connection and BEGIN IMMEDIATE (the write lock at the start): transactions run one
  // after the other, so every isolation is serializable.
  void begin(Isolation) override { exec("BEGIN IMMEDIATE"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }
  std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  int changes() override { return sqlite3_changes(db_); }
  int schemaVersion() override {
    SqliteStmt s(db_, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.integer(0));
  }
  Engine engine() const override { return Engine::Sqlite; }
  // BEGIN IMMEDIATE takes the write lock at once.
  void beginSchemaChange() override { begin(Isolation::Serializable); }
  void setSchemaVersion(int version) override {
    exec(("PRAGMA user_version=" + std::to_string(version)).c_str());
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Db> Db::sqlite(const std::string& path) {
  return std::make_unique<Db>([path] { return std::make_unique<SqliteConn>(path); }, 1);
}

}  // namespace tavu::svc
