// The game service as a pure function from request to response: routing, access rules, CORS
// and error replies. The HTTP server (http_server.h) carries requests to it; tests may call it
// directly.
//
// The service's layers, top to bottom. A file includes files of its own layer or below, never
// above, and the includes form no cycle (scripts/service_layers.py checks both; tests are left out).
// A bare name stands for its .h and .cpp.
//   server:       main.cpp demo backup http_server
//   router:       service.cpp
//   handlers:     routes.h service.h account_api.cpp admin.cpp game_servers.cpp release.cpp
//                 shop.cpp signin.cpp blob_reply
//   accounts/db:  accounts shop.h db db_sqlite.cpp db_postgres.cpp schema.cpp blobstore catalog
//                 config crypto discord_client manifest rate_limit task_pool text
//   shared types: service_types http_types messages.h json_int.h
// service.h sits with the handlers: it is the state every handler is given (settings, database,
// blobs, clock), while the routing table and access rules behind it are the router's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "blobstore.h"
#include "config.h"
#include "db.h"
#include "http_types.h"
#include "json_int.h"
#include "rate_limit.h"
#include "service_types.h"
#include "task_pool.h"

namespace tavu::svc {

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
  // Removes expired sign-in states and tokens; a thread of the service's own runs it every
  // minute.
  void housekeeping();

 private:
  HttpResponse route(HttpRequest& req);
  // Checks the bearer token (and admin rights when `admin`) of a request; throws a Refusal.
  Call authorize(HttpRequest& req, bool admin);
  void finish(const std::string& origin, HttpResponse& res);
  void logRequest(const std::string& client, const HttpRequest& req, int status,
                  std::chrono::steady_clock::time_point started);
  // The reply to a request that failed with `e`: 503 with Retry-After while the database cannot
  // be reached or a transaction kept losing races, else 500. Logs the failure.
  HttpResponse failed(const HttpRequest& req, const std::exception& e);

  Config config_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<BlobStore> blobs_;
  RateLimiter signinLimit_;
  RateLimiter writeLimit_;
  SharedBudget signinStarts_;
  std::mutex housekeepingMu_;
  std::condition_variable housekeepingWake_;
  bool stopping_ = false;
  std::thread housekeeper_;
  // Last: ended first, while the database is still open for the tasks it finishes.
  std::unique_ptr<TaskPool> outgoing_;
};

// True for the launcher page's origins, http://127.0.0.1:47200 to :47219 exactly.
bool isLauncherOrigin(const std::string& origin);

}  // namespace tavu::svc
