// A small SQLite layer: one connection in WAL mode, prepared statements with bound parameters
// only, transactions that roll back when an exception leaves them, and versioned migrations.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::svc {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Db;

// A prepared statement. Parameters are bound by position (1-based) in the order given to bind().
class Stmt {
 public:
  Stmt(Db& db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(std::int64_t v);
  Stmt& bind(int v) { return bind(static_cast<std::int64_t>(v)); }
  Stmt& bind(std::string_view v);
  Stmt& bind(const char* v) { return bind(std::string_view(v)); }
  Stmt& bind(const std::string& v) { return bind(std::string_view(v)); }
  Stmt& bindNull();
  template <class T>
  Stmt& bind(const std::optional<T>& v) {
    return v ? bind(*v) : bindNull();
  }

  // Advances to the next row: true while there is one. Throws DbError on failure.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::int64_t integer(int col) const;
  std::string text(int col) const;
  bool isNull(int col) const;

 private:
  Db& db_;
  sqlite3_stmt* st_ = nullptr;
  int next_ = 1;
};

class Db {
 public:
  // Opens (creating when missing) and migrates the database at `path`. Throws DbError.
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs `fn(*this)` inside BEGIN IMMEDIATE ... COMMIT under the connection's lock. An exception
  // from `fn` rolls the transaction back and is passed on.
  template <class Fn>
  auto transaction(Fn&& fn) -> decltype(fn(*this)) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(fn(*this))>) {
        fn(*this);
        exec("COMMIT");
      } else {
        auto r = fn(*this);
        exec("COMMIT");
        return r;
      }
    } catch (...) {
      try {
        exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  // Runs `fn(*this)` under the connection's lock, without a transaction (single reads).
  template <class Fn>
  auto locked(Fn&& fn) -> decltype(fn(*this)) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return fn(*this);
  }

  void exec(const char* sql);
  std::int64_t lastInsertId() const;
  int changes() const;
  int schemaVersion();
  sqlite3* handle() { return db_; }

  [[noreturn]] void fail(const char* what);

 private:
  void migrate();

  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
};

// The schema's migrations, in order; migration n (1-based) brings the schema to version n.
const std::vector<const char*>& migrations();

}  // namespace tavu::svc
