/*
 * Hands pooled connections to threads and runs statements on them. A thread-local list remembers
 * which connection a thread holds for each database, so nested leases, statements and transactions
 * all land on the same one, and only the outermost lease returns it. The pool's lists are guarded
 * by its mutex, while the thread-local list needs no lock. Construction migrates the schema before
 * the object can be used.
 */
#include "db.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace tavu::svc {

namespace {

// The connections this thread holds, one per database at most.
struct Held {
  const Db* db;
  DbConn* conn;
  // Number of live leases sharing this connection; it goes back to the pool when this reaches 0.
  int depth;
  bool inTransaction;
};
thread_local std::vector<Held> tHeld;

Held* heldFor(const Db* db) {
  for (auto& h : tHeld)
    if (h.db == db) return &h;
  return nullptr;
}

}  // namespace

DbLease::DbLease(Db& db) : db_(db) {
  if (Held* h = heldFor(&db)) {
    ++h->depth;
    conn_ = h->conn;
    return;
  }
  std::unique_lock<std::mutex> lock(db.mu_);
  // Counting connections still being opened keeps several threads from passing the limit together.
  // The wait below is needed even after adding one, since another thread may take it first.
  if (db.free_.empty() && static_cast<int>(db.all_.size()) + db.opening_ < db.max_) db.addConnection(lock);
  db.freed_.wait(lock, [&] { return !db.free_.empty(); });
  conn_ = db.free_.back();
  db.free_.pop_back();
  lock.unlock();
  tHeld.push_back({&db, conn_, 1, false});
}

DbLease::~DbLease() {
  Held* h = heldFor(&db_);
  if (--h->depth > 0) return;
  // h points into the vector, so its offset is turned into an iterator for erase and h is not used
  // afterwards.
  tHeld.erase(tHeld.begin() + (h - tHeld.data()));
  {
    std::lock_guard<std::mutex> lock(db_.mu_);
    db_.free_.push_back(conn_);
  }
  db_.freed_.notify_one();
}

bool DbLease::inTransaction() const { return heldFor(&db_)->inTransaction; }

void DbLease::begin(Isolation isolation) {
  conn_->begin(isolation);
  heldFor(&db_)->inTransaction = true;
}

void DbLease::commit() {
  // Cleared before the commit, so the flag is down even when the commit throws.
  heldFor(&db_)->inTransaction = false;
  conn_->commit();
}

void DbLease::rollback() noexcept {
  heldFor(&db_)->inTransaction = false;
  try {
    // Runs while another exception is being handled, so a failure here is swallowed and the first
    // error reaches the caller.
    conn_->rollback();
  } catch (...) {
  }
}

Db::Db(std::function<std::unique_ptr<DbConn>()> connect, int maxConnections)
    : connect_(std::move(connect)), max_(std::max(1, maxConnections)) {
  DbLease lease(*this);
  migrateSchema(lease.conn());
}

void Db::addConnection(std::unique_lock<std::mutex>& lock) {
  // The connection is made outside the lock; `opening_` keeps the count within the most allowed meanwhile.
  ++opening_;
  lock.unlock();
  std::unique_ptr<DbConn> made;
  try {
    made = connect_();
  } catch (...) {
    // The lock is taken again before throwing, because the caller expects to hold it and
    // `opening_` may only change under it.
    lock.lock();
    --opening_;
    throw;
  }
  lock.lock();
  --opening_;
  all_.push_back(std::move(made));
  free_.push_back(all_.back().get());
  freed_.notify_one();
}

int Db::openAll() {
  std::unique_lock<std::mutex> lock(mu_);
  try {
    while (static_cast<int>(all_.size()) + opening_ < max_) addConnection(lock);
  } catch (const std::exception&) {
  }
  return static_cast<int>(all_.size());
}

void migrateSchema(DbConn& conn) {
  const auto& all = migrations();
  const int newest = static_cast<int>(all.size());
  try {
    conn.beginSchemaChange();
    // Read only after the schema change has begun, so a process that had to wait sees the version
    // its predecessor left. With version 2 of 4, the loop runs entries 2 and 3 and records
    // versions 3 and 4.
    int have = conn.schemaVersion();
    if (have > newest)
      throw DbError("the database was made by a newer version of the service (schema " +
                    std::to_string(have) + ")");
    for (int v = have; v < newest; ++v) {
      const char* text = all[static_cast<std::size_t>(v)].text(conn.engine());
      if (text == nullptr || *text == '\0')
        throw DbError("migration " + std::to_string(v + 1) + " has no text for this database");
      conn.exec(text);
      conn.setSchemaVersion(v + 1);
    }
    conn.commit();
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
    }
    throw;
  }
}

Db::~Db() = default;

std::unique_ptr<Db> Db::open(const std::string& dataDir, const std::string& url,
                             int connections) {
  if (url.empty()) return sqlite(dataDir + "/tavu.db");
  return postgres(url, connections);
}

void Db::backOff(int attempt) {
  // A random wait that grows with the attempts, so that racing transactions fall out of step.
  thread_local std::minstd_rand rng(std::random_device{}());
  // The first attempt waits 1 or 2 ms; from attempt 25 on the wait is 1 to 50 ms.
  int ceiling = std::min(2 * attempt, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % ceiling));
}

void Db::exec(const char* sql) {
  DbLease lease(*this);
  lease.conn().exec(sql);
}

std::int64_t Db::lastInsertId() {
  // Refers to the caller's insert only if the thread still holds the connection it ran on, as
  // inside transaction() or locked(); otherwise the pool may lend a different one.
  DbLease lease(*this);
  return lease.conn().lastInsertId();
}

int Db::changes() {
  DbLease lease(*this);
  return lease.conn().changes();
}

int Db::schemaVersion() {
  DbLease lease(*this);
  return lease.conn().schemaVersion();
}

Stmt::Stmt(Db& db, std::string_view sql)
    : db_(db), lease_(std::make_unique<DbLease>(db)), impl_(lease_->conn().prepare(sql)) {}

// Members are destroyed in reverse order, so the prepared statement goes before the lease gives
// its connection back.
Stmt::~Stmt() = default;

Stmt& Stmt::bind(std::int64_t v) {
  impl_->bindInt(v);
  return *this;
}

Stmt& Stmt::bind(std::string_view v) {
  impl_->bindText(v);
  return *this;
}

Stmt& Stmt::bindNull() {
  impl_->bindNull();
  return *this;
}

bool Stmt::step() { return impl_->step(); }

void Stmt::run() {
  while (step()) {
  }
}

std::int64_t Stmt::integer(int col) const { return impl_->integer(col); }
std::string Stmt::text(int col) const { return impl_->text(col); }
bool Stmt::isNull(int col) const { return impl_->isNull(col); }

}  // namespace tavu::svc
