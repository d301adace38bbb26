// The PostgreSQL engine (libpq): connections shared by several service instances. Every
// transaction runs at SERIALIZABLE isolation, so it behaves as if it ran alone, as it does on
// SQLite; one that loses a race with another instance fails with a serialization failure and is
// run again by Db::transaction.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "db.h"

namespace tavu::svc {

namespace {

constexpr Oid kInt8 = 20;  // bigint
constexpr Oid kUnknown = 0;  // text: its type is taken from where it is used

// "?" placeholders become "$1", "$2", ...; quoted text, quoted names and comments are kept.
std::string numberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// PostgreSQL's messages on one line: its DETAIL, HINT and CONTEXT lines (and libpq's own
// further lines) follow the first after " | ", so each log record stays one line.
std::string oneLine(std::string msg) {
  std::string out;
  std::size_t i = 0;
  while (i < msg.size()) {
    if (msg[i] == '\n' || msg[i] == '\r') {
      while (i < msg.size() && (msg[i] == '\n' || msg[i] == '\r' || msg[i] == ' ' || msg[i] == '\t')) ++i;
      if (i < msg.size() && !out.empty()) out += " | ";
      continue;
    }
    out += msg[i++];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A failed result as a DbError; races between transactions are marked for a retry, a broken
// connection as lost.
[[noreturn]] void failWith(PGconn* conn, PGresult* res, const char* what) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string code = state ? state : "";
  std::string msg = oneLine(res ? PQresultErrorMessage(res) : PQerrorMessage(conn));
  if (res) PQclear(res);
  // 40001 serialization failure, 40P01 deadlock, 23505 a unique key that a concurrent
  // transaction took first (PostgreSQL reports some such races this way).
  bool retry = code == "40001" || code == "40P01" || code == "23505";
  // Class 08 (connection exceptions) and 57P01-57P03 (the server shutting down or starting).
  bool lost = PQstatus(conn) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01" ||
              code == "57P02" || code == "57P03";
  throw DbError(std::string("database ") + what + ": " + msg,
                lost ? DbError::Kind::Lost : retry ? DbError::Kind::Race : DbError::Kind::Failed);
}

class PgConn;

class PgStmt : public StmtImpl {
 public:
  PgStmt(PgConn& conn, std::string_view sql) : conn_(conn), sql_(numberPlaceholders(sql)) {}
  ~PgStmt() override {
    if (res_) PQclear(res_);
  }

  void bindInt(std::int64_t v) override {
    values_.push_back(std::to_string(v));
    types_.push_back(kInt8);
  }
  void bindText(std::string_view v) override {
    values_.emplace_back(v);
    types_.push_back(kUnknown);
  }
  void bindNull() override {
    values_.push_back(std::nullopt);
    types_.push_back(kUnknown);
  }
  bool step() override;
  std::int64_t integer(int col) const override {
    if (isNull(col)) return 0;
    return std::strtoll(PQgetvalue(res_, row_, col), nullptr, 10);
  }
  std::string text(int col) const override {
    if (isNull(col)) return {};
    return std::string(PQgetvalue(res_, row_, col),
                       static_cast<std::size_t>(PQgetlength(res_, row_, col)));
  }
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col) != 0; }

 private:
  PgConn& conn_;
  std::string sql_;
  std::vector<std::optional<std::string>> values_;
  std::vector<Oid> types_;
  PGresult* res_ = nullptr;
  int row_ = 0;
};

class PgConn : public DbConn {
 public:
  explicit PgConn(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (conn_ == nullptr) throw DbError("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = oneLine(PQerrorMessage(conn_));
      PQfinish(conn_);
      throw DbError("cannot connect to PostgreSQL: " + msg, DbError::Kind::Lost);
    }
    // Notices (such as "there is no transaction in progress") are not the log's business.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    exec("SET client_encoding = 'UTF8'");
  }
  ~PgConn() override { PQfinish(conn_); }

  PGconn* handle() { return conn_; }
  void setChanges(PGresult* res) { changes_ = std::atoi(PQcmdTuples(res)); }

  // The name of the server-side prepared statement for `sql` on this connection, prepared on
  // first use: later runs skip parsing and planning. The parameter types are those of the first
  // run (text ones taken from where they are used).
  const std::string& prepared(const std::string& sql, const std::vector<Oid>& types) {
    // Outside a transaction, a connection lost since its last use (a restarted server) is made
    // again; inside one, the failure below ends the transaction instead.
    if (!inTransaction_) reconnectIfLost();
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) return it->second;
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    PGresult* res = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                              types.data());
    if (PQresultStatus(res) != PGRES_COMMAND_OK) failWith(conn_, res, "prepare");
    PQclear(res);
    return prepared_.emplace(sql, std::move(name)).first->second;
  }

  std::unique_ptr<StmtImpl> prepare(std::string_view sql) override {
    return std::make_unique<PgStmt>(*this, sql);
  }
  void exec(const char* sql) override {
    PGresult* res = PQexec(conn_, sql);
    auto st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) failWith(conn_, res, "exec");
    setChanges(res);
    PQclear(res);
  }
  void begin(Isolation isolation) override {
    reconnectIfLost();
    exec(isolation == Isolation::ReadCommitted ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                               : "BEGIN ISOLATION LEVEL SERIALIZABLE");
    inTransaction_ = true;
  }
  void commit() override {
    inTransaction_ = false;
    exec("COMMIT");
  }
  void rollback() override {
    inTransaction_ = false;
    exec("ROLLBACK");
  }
  std::int64_t lastInsertId() override {
    PGresult* res = PQexec(conn_, "SELECT lastval()");
    if (PQresultStatus(res) != PGRES_TUPLES_OK) failWith(conn_, res, "lastval");
    std::int64_t id = std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
    PQclear(res);
    return id;
  }
  int changes() override { return changes_; }
  int schemaVersion() override {
    PGresult* res = PQexec(conn_, "SELECT version FROM tavu_schema");
    int v = 0;
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1)
      v = std::atoi(PQgetvalue(res, 0, 0));
    PQclear(res);
    return v;
  }
  Engine engine() const override { return Engine::Postgres; }
  // A lock of the migrations' own, held to the end of the transaction; the version lives in a
  // table of one row.
  void beginSchemaChange() override {
    exec("BEGIN");
    exec("SELECT pg_advisory_xact_lock(7373460001)");
    exec("CREATE TABLE IF NOT EXISTS tavu_schema(version INTEGER NOT NULL)");
    exec("INSERT INTO tavu_schema(version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM tavu_schema)");
  }
  void setSchemaVersion(int version) override {
    exec(("UPDATE tavu_schema SET version = " + std::to_string(version)).c_str());
  }

 private:
  void reconnectIfLost() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    prepared_.clear();  // a new session has none of them
  }

  PGconn* conn_;
  bool inTransaction_ = false;
  int changes_ = 0;
  std::unordered_map<std::string, std::string> prepared_;
};

bool PgStmt::step() {
  if (res_ == nullptr) {
    std::vector<const char*> values;
    values.reserve(values_.size());
    for (const auto& v : values_) values.push_back(v ? v->c_str() : nullptr);
    const std::string& name = conn_.prepared(sql_, types_);
    res_ = PQexecPrepared(conn_.handle(), name.c_str(), static_cast<int>(values.size()),
                          values.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(res_);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      PGresult* failed = res_;
      res_ = nullptr;
      failWith(conn_.handle(), failed, "step");
    }
    conn_.setChanges(res_);
    row_ = 0;
  } else if (row_ < PQntuples(res_)) {
    ++row_;
  }
  return row_ < PQntuples(res_);
}

}  // namespace

std::unique_ptr<Db> Db::postgres(const std::string& url, int connections) {
  auto db = std::make_unique<Db>([url] { return std::make_unique<PgConn>(url); }, connections);
  db->openAll();
  return db;
}

}  // namespace tavu::svc
