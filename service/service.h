// The game service as a pure function from request to response: routing, access rules, CORS
// and error replies. The HTTP server (http_server.h) carries requests to it; tests may call it
// directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "blobstore.h"
#include "config.h"
#include "db.h"
#include "http_types.h"
#include "json_int.h"
#include "rate_limit.h"
#include "task_pool.h"

namespace tavu::svc {

// Thrown by a handler to refuse a request: the reply is `status` with {"error": text}.
// Inside a transaction it also rolls the transaction back.
struct Refusal {
  int status;
  std::string error;
};

struct Account {
  std::int64_t id = 0;
  std::string login;  // "discord:<id>" or "dev:<lowercase name>"
  std::string discordId;
  std::string discordName;
  std::string avatar;
  std::string name;
  std::int64_t coins = 0;
  std::int64_t wins = 0;
  std::int64_t kills = 0;
  bool banned = false;
  bool adminFlag = false;
};

// One request on its way through a handler.
struct Call {
  HttpRequest& req;
  std::optional<Account> account;  // the signed-in caller, on routes that need one
  std::string tokenHash;           // the hash of the caller's token

  // The body as a JSON object; a Refusal 400 when it is not one.
  nlohmann::json json() const;
};

HttpResponse jsonReply(const nlohmann::json& body, int status = 200);
HttpResponse errorReply(int status, const std::string& error);

class Service {
 public:
  // Opens the data folder (database, blob store). Throws std::runtime_error or DbError.
  explicit Service(Config config);
  ~Service();

  // Decides how the server reads a request's body; refuses uploads early (auth, size).
  BodyPlan plan(const HttpRequest& req);
  HttpResponse handle(HttpRequest& req);
  // The JSON reply for failures found by the HTTP layer (400, 404, 413, 500).
  HttpResponse failure(int status);

  const Config& config() const { return config_; }
  Db& db() { return *db_; }
  BlobStore& blobs() { return *blobs_; }
  // Where the calls to Discord run (never on a request worker).
  TaskPool& outgoing() { return *outgoing_; }
  std::int64_t now() const;
  // The development sign-in by user name: asked for with --dev-signin, and only when no Discord
  // client id is set.
  bool devSignIn() const { return config_.devSignIn && config_.discordClientId.empty(); }
  bool isAdmin(const Account& a) const;
  // The client's address (see clientAddress), for limits and the logs.
  std::string client(const HttpRequest& req) const;

 private:
  HttpResponse route(HttpRequest& req);
  // Checks the bearer token (and admin rights when `admin`) of a request; throws a Refusal.
  Call authorize(HttpRequest& req, bool admin);
  void finish(const std::string& origin, HttpResponse& res);
  void logRequest(const std::string& client, const HttpRequest& req, int status,
                  std::chrono::steady_clock::time_point started);

  Config config_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<BlobStore> blobs_;
  RateLimiter signinLimit_;
  RateLimiter writeLimit_;
  // Last: ended first, while the database is still open for the tasks it finishes.
  std::unique_ptr<TaskPool> outgoing_;
};

// True for the launcher page's origins, http://127.0.0.1:47200 to :47219 exactly.
bool isLauncherOrigin(const std::string& origin);

}  // namespace tavu::svc
