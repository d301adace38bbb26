// The database layer: statements with bound parameters only, transactions that roll back when
// an exception leaves them, versioned migrations, over one of two engines: SQLite (one file in
// the data folder, one connection) or PostgreSQL (shared by several service instances, a pool
// of connections). SQL is written once with "?" placeholders in the subset both engines read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavu::svc {

class DbError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,
    // The transaction lost a race with another one (a serialization failure, a deadlock, a
    // unique key taken meanwhile) and succeeds or fails for a real reason when run again.
    Race,
    // The database could not be reached: the connection broke (a restarted server) or could
    // not be made (a server that is down).
    Lost,
  };
  explicit DbError(const std::string& what, bool retry = false)
      : std::runtime_error(what), kind_(retry ? Kind::Race : Kind::Failed) {}
  DbError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
  bool retry() const { return kind_ == Kind::Race; }
  bool lost() const { return kind_ == Kind::Lost; }

 private:
  Kind kind_;
};

// One engine's prepared statement (see Stmt).
class StmtImpl {
 public:
  virtual ~StmtImpl() = default;
  virtual void bindInt(std::int64_t v) = 0;
  virtual void bindText(std::string_view v) = 0;
  virtual void bindNull() = 0;
  virtual bool step() = 0;
  virtual std::int64_t integer(int col) const = 0;
  virtual std::string text(int col) const = 0;
  virtual bool isNull(int col) const = 0;
};

// How a transaction is kept apart from the others running at the same time. Serializable, the
// default, needs no thought. ReadCommitted is for the few hot transactions whose every rule is
// held by the database itself (unique keys, a row taken with DELETE ... RETURNING, a row locked by
// an UPDATE) and which would otherwise keep making one another run again: on PostgreSQL
// serializable transactions that read and insert beside one another in the same index pages
// conflict even when they touch different rows.
enum class Isolation { Serializable, ReadCommitted };

// One engine's connection. Used by one thread at a time (Db hands them out).
class DbConn {
 public:
  virtual ~DbConn() = default;
  virtual std::unique_ptr<StmtImpl> prepare(std::string_view sql) = 0;
  virtual void exec(const char* sql) = 0;
  // Starts a transaction: Serializable behaves as if it ran alone; ReadCommitted sees, statement
  // by statement, what other transactions committed (an engine that runs transactions one after
  // the other may give it more).
  virtual void begin(Isolation isolation) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual std::int64_t lastInsertId() = 0;
  virtual int changes() = 0;
  virtual int schemaVersion() = 0;

  // The hooks of the migrations (see migrateSchema): which dialect this engine reads; a
  // transaction that holds the schema lock, so that processes starting together migrate once;
  // the version written inside that transaction.
  enum class Engine { Sqlite, Postgres };
  virtual Engine engine() const = 0;
  virtual void beginSchemaChange() = 0;
  virtual void setSchemaVersion(int version) = 0;
};

class Db;

// This thread's connection of a database for as long as the object lives; the same connection
// when the thread already holds one of that database's connections.
class DbLease {
 public:
  explicit DbLease(Db& db);
  ~DbLease();
  DbLease(const DbLease&) = delete;
  DbLease& operator=(const DbLease&) = delete;
  DbConn& conn() { return *conn_; }
  bool inTransaction() const;
  void begin(Isolation isolation);
  void commit();
  void rollback() noexcept;

 private:
  Db& db_;
  DbConn* conn_;
};

// A prepared statement. Parameters are bound by position in the order given to bind().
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

  std::int64_t integer(int col) const;  // 0 for NULL
  std::string text(int col) const;      // "" for NULL
  bool isNull(int col) const;

 private:
  Db& db_;
  std::unique_ptr<DbLease> lease_;
  std::unique_ptr<StmtImpl> impl_;
};

class Db {
 public:
  // SQLite at `path` (made when missing, readable by the service's user alone). Throws DbError.
  static std::unique_ptr<Db> sqlite(const std::string& path);
  // PostgreSQL at `url` with `connections` pooled connections. Throws DbError.
  static std::unique_ptr<Db> postgres(const std::string& url, int connections);
  // `url` empty: SQLite in `dataDir`; else PostgreSQL.
  static std::unique_ptr<Db> open(const std::string& dataDir, const std::string& url,
                                  int connections);

  // Opens connections with `connect` as they are needed, `maxConnections` at most; the first one
  // at once, to migrate the schema.
  Db(std::function<std::unique_ptr<DbConn>()> connect, int maxConnections);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs `fn(*this)` inside one transaction on a connection of this thread's own. An exception
  // from `fn` rolls the transaction back and is passed on; a transaction that lost a race with
  // another one (DbError::retry) is run again from the start, so `fn` must do nothing outside
  // the database that cannot be repeated. A connection found broken before the commit is made
  // again and the transaction run once more; one that breaks during the commit leaves its
  // outcome unknown and is not run again. Inside a transaction, a nested call just runs `fn`.
  template <class Fn>
  auto transaction(Fn&& fn) -> decltype(fn(*this)) {
    return transaction(Isolation::Serializable, std::forward<Fn>(fn));
  }
  // The same at the given isolation (see Isolation). A nested call runs inside the outer
  // transaction, at its isolation.
  template <class Fn>
  auto transaction(Isolation isolation, Fn&& fn) -> decltype(fn(*this)) {
    Lease lease(*this);
    if (lease.inTransaction()) return fn(*this);
    bool remade = false;
    for (int attempt = 1;; ++attempt) {
      bool committing = false;
      try {
        lease.begin(isolation);
        if constexpr (std::is_void_v<decltype(fn(*this))>) {
          fn(*this);
          committing = true;
          lease.commit();
          return;
        } else {
          auto r = fn(*this);
          committing = true;
          lease.commit();
          return r;
        }
      } catch (const DbError& e) {
        lease.rollback();
        if (e.lost() && !committing && !remade) {
          remade = true;
          continue;
        }
        if (!e.retry() || attempt >= kMaxAttempts) throw;
        reruns_.fetch_add(1, std::memory_order_relaxed);
        backOff(attempt);
      } catch (...) {
        lease.rollback();
        throw;
      }
    }
  }

  // Runs `fn(*this)` on a connection of this thread's own, without a transaction (single
  // reads; each statement sees the data committed when it starts). A read on a connection found
  // broken is run once more on the connection made again.
  template <class Fn>
  auto locked(Fn&& fn) -> decltype(fn(*this)) {
    Lease lease(*this);
    if (lease.inTransaction()) return fn(*this);
    try {
      return fn(*this);
    } catch (const DbError& e) {
      if (!e.lost()) throw;
    }
    return fn(*this);
  }

  // Opens the connections not yet made, up to the most allowed, so that the first busy minute after
  // a start does not pay for them (a PostgreSQL connection is a new server process, and a burst of
  // requests on a fresh instance would otherwise open them all at once). One that cannot be made
  // is left to be made when needed. Returns how many are open.
  int openAll();

  // Transactions run again since the start because they lost a race with another one.
  long reruns() const { return reruns_.load(std::memory_order_relaxed); }

  void exec(const char* sql);
  std::int64_t lastInsertId();
  int changes();
  int schemaVersion();

 private:
  friend class Stmt;
  static constexpr int kMaxAttempts = 30;

  friend class DbLease;
  using Lease = DbLease;

  static void backOff(int attempt);
  // Makes one more connection and puts it among the free ones; `lock` (on mu_) is released meanwhile. A
  // failure to connect is thrown.
  void addConnection(std::unique_lock<std::mutex>& lock);

  std::atomic<long> reruns_{0};
  std::mutex mu_;
  std::condition_variable freed_;
  std::function<std::unique_ptr<DbConn>()> connect_;
  int max_;
  int opening_ = 0;
  std::vector<std::unique_ptr<DbConn>> all_;
  std::vector<DbConn*> free_;
};

// One step of the schema in both engines' dialects: the same tables, columns and (mapped) types.
struct Migration {
  const char* sqlite;
  const char* postgres;
  const char* text(DbConn::Engine e) const { return e == DbConn::Engine::Sqlite ? sqlite : postgres; }
};

// The schema's migrations, in order; migration n (1-based) brings the schema to version n.
const std::vector<Migration>& migrations();

// Brings the schema of `conn`'s database to the newest version in one transaction: refuses a
// schema newer than this service knows, then runs the missing migrations. Several processes may
// call it at once.
void migrateSchema(DbConn& conn);

}  // namespace tavu::svc
