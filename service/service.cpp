#include "service.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "accounts.h"
#include "crypto.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

enum class Access { Public, Player, Admin, GameServer };
using Handler = HttpResponse (*)(Service&, Call&);

struct Route {
  const char* method;
  const char* path;
  bool prefix;  // the path is a prefix: "/game/blob/" + name
  Access access;
  Handler fn;
};

const Route kRoutes[] = {
    {"GET", "/game/manifest.json", false, Access::Public, apiManifest},
    {"GET", "/game/blob/", true, Access::Public, apiBlob},
    {"HEAD", "/game/blob/", true, Access::Public, apiBlob},
    {"GET", "/download", false, Access::Public, apiDownload},
    {"HEAD", "/download", false, Access::Public, apiDownload},
    {"GET", "/auth/discord", false, Access::Public, authDiscord},
    {"GET", "/auth/callback", false, Access::Public, authCallback},
    {"POST", "/auth/dev", false, Access::Public, authDev},
    {"GET", "/api/news", false, Access::Public, apiNews},
    {"GET", "/api/shop", false, Access::Public, apiShop},
    {"GET", "/api/me", false, Access::Player, apiMe},
    {"GET", "/api/servers", false, Access::Player, apiServers},
    {"POST", "/api/logout", false, Access::Player, apiLogout},
    {"POST", "/api/name", false, Access::Player, apiName},
    {"POST", "/api/buy", false, Access::Player, apiBuy},
    {"POST", "/api/gift", false, Access::Player, apiGift},
    {"GET", "/api/admin/stats", false, Access::Admin, apiAdminStats},
    {"GET", "/api/admin/user", false, Access::Admin, apiAdminUser},
    {"POST", "/api/admin/coins", false, Access::Admin, apiAdminCoins},
    {"POST", "/api/admin/give", false, Access::Admin, apiAdminGive},
    {"POST", "/api/admin/full-locker", false, Access::Admin, apiAdminFullLocker},
    {"POST", "/api/admin/ban", false, Access::Admin, apiAdminBan},
    {"POST", "/api/admin/shop", false, Access::Admin, apiAdminShop},
    {"POST", "/api/admin/news", false, Access::Admin, apiAdminNews},
    {"POST", "/api/admin/maintenance", false, Access::Admin, apiAdminMaintenance},
    {"PUT", "/api/admin/blob/", true, Access::Admin, apiAdminBlob},
    {"POST", "/api/admin/release", false, Access::Admin, apiAdminRelease},
    {"PUT", "/api/admin/launcher", false, Access::Admin, apiAdminLauncher},
    {"POST", "/api/game/heartbeat", false, Access::GameServer, apiGameHeartbeat},
    {"POST", "/api/game/match", false, Access::GameServer, apiGameMatch},
};

constexpr std::uint64_t kJsonLimit = 16 * 1024;
constexpr std::uint64_t kReleaseLimit = 8 * 1024 * 1024;
constexpr std::uint64_t kFormLimit = 4 * 1024;

bool pathMatches(const Route& r, const std::string& path) {
  return r.prefix ? path.rfind(r.path, 0) == 0 : path == r.path;
}

// The route for a method and path; `pathKnown` tells whether any method serves the path.
const Route* findRoute(const std::string& method, const std::string& path, bool* pathKnown) {
  *pathKnown = false;
  for (const auto& r : kRoutes) {
    if (!pathMatches(r, path)) continue;
    *pathKnown = true;
    if (method == r.method) return &r;
  }
  return nullptr;
}

std::string bearer(const HttpRequest& req) {
  std::string h = req.header("authorization");
  if (h.size() < 7 || asciiLower(h.substr(0, 7)) != "bearer ") return {};
  return trim(h.substr(7));
}

}  // namespace

nlohmann::json Call::json() const {
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Refusal{400, msg::kBadRequest};
  return j;
}

HttpResponse jsonReply(const nlohmann::json& body, int status) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse errorReply(int status, const std::string& error) {
  return jsonReply({{"error", error}}, status);
}

bool isLauncherOrigin(const std::string& origin) {
  static const std::string prefix = "http://127.0.0.1:";
  if (origin.size() != prefix.size() + 5 || origin.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string port = origin.substr(prefix.size());
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(port);
  return n >= 47200 && n <= 47219;
}

Service::Service(Config config) : config_(std::move(config)) {
  std::error_code ec;
  std::filesystem::create_directories(config_.dataDir, ec);
  if (ec) throw std::runtime_error("cannot create " + config_.dataDir + ": " + ec.message());
  db_ = std::make_unique<Db>(config_.dataDir + "/tavu.db");
  blobs_ = std::make_unique<BlobStore>(config_.dataDir);
}

Service::~Service() = default;

std::int64_t Service::now() const {
  if (config_.clock) return config_.clock();
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool Service::isAdmin(const Account& a) const {
  if (a.adminFlag) return true;
  if (a.login.rfind("discord:", 0) == 0) {
    for (const auto& id : config_.admins)
      if (id == a.discordId) return true;
    return false;
  }
  if (a.login.rfind("dev:", 0) == 0 && devSignIn()) {
    std::string name = a.login.substr(4);
    for (const auto& n : config_.admins)
      if (asciiLower(n) == name) return true;
  }
  return false;
}

Call Service::authorize(HttpRequest& req, bool admin) {
  Call call{req, std::nullopt, {}};
  std::string token = bearer(req);
  if (token.empty()) throw Refusal{401, msg::kSignInAgain};
  call.tokenHash = sha256Hex(token);
  call.account = db_->locked([&](Db& db) { return accountForToken(db, call.tokenHash, now()); });
  if (!call.account) throw Refusal{401, msg::kSignInAgain};
  if (admin && !isAdmin(*call.account)) throw Refusal{403, msg::kNotAdmin};
  return call;
}

BodyPlan Service::plan(const HttpRequest& req) {
  BodyPlan plan;
  plan.limit = kJsonLimit;
  bool known = false;
  const Route* r = findRoute(req.method, req.path, &known);
  if (r == nullptr) return plan;
  try {
    if (r->fn == apiAdminBlob && !isSha256Hex(req.path.substr(std::string(r->path).size())))
      throw Refusal{400, msg::kBadBlobName};
    if (r->fn == apiAdminBlob || r->fn == apiAdminLauncher || r->fn == apiAdminRelease) {
      // Admin rights are checked before a large body is accepted.
      HttpRequest copy = req;
      authorize(copy, true);
      if (r->fn == apiAdminRelease) {
        plan.limit = kReleaseLimit;
      } else {
        plan.kind = BodyPlan::Kind::File;
        plan.tempDir = blobs_->tempDir();
        plan.limit = r->fn == apiAdminBlob ? config_.maxBlobBytes : config_.maxLauncherBytes;
      }
    } else if (r->fn == authDev) {
      plan.limit = kFormLimit;
    }
  } catch (const Refusal& refusal) {
    plan.kind = BodyPlan::Kind::Refuse;
    plan.refusal = errorReply(refusal.status, refusal.error);
    finish(req, plan.refusal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu-service: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    plan.kind = BodyPlan::Kind::Refuse;
    plan.refusal = failure(500);
    finish(req, plan.refusal);
  }
  return plan;
}

HttpResponse Service::route(HttpRequest& req) {
  if (req.method == "OPTIONS") {
    // CORS preflight: answered only for the launcher page's origins.
    if (!isLauncherOrigin(req.header("origin")) ||
        !req.hasHeader("access-control-request-method"))
      return errorReply(403, msg::kOriginRefused);
    HttpResponse r;
    r.status = 204;
    r.set("Access-Control-Allow-Methods", "GET, POST");
    r.set("Access-Control-Allow-Headers", "authorization, content-type");
    r.set("Access-Control-Max-Age", "600");
    return r;
  }
  bool known = false;
  const Route* r = findRoute(req.method, req.path, &known);
  if (r == nullptr) {
    if (!known) return errorReply(404, msg::kNotFound);
    std::string allow;
    for (const auto& x : kRoutes)
      if (pathMatches(x, req.path)) allow += std::string(allow.empty() ? "" : ", ") + x.method;
    HttpResponse res = errorReply(405, msg::kMethod);
    res.set("Allow", allow);
    return res;
  }
  switch (r->access) {
    case Access::Public:
    case Access::GameServer: {
      Call call{req, std::nullopt, {}};
      if (r->access == Access::GameServer) {
        if (config_.serverKey.empty()) throw Refusal{403, msg::kServerApiClosed};
        if (!constantTimeEquals(bearer(req), config_.serverKey))
          throw Refusal{401, msg::kBadServerKey};
      }
      return r->fn(*this, call);
    }
    case Access::Player:
    case Access::Admin: {
      Call call = authorize(req, r->access == Access::Admin);
      return r->fn(*this, call);
    }
  }
  return errorReply(404, msg::kNotFound);
}

HttpResponse Service::handle(HttpRequest& req) {
  auto started = std::chrono::steady_clock::now();
  HttpResponse res;
  try {
    res = route(req);
  } catch (const Refusal& refusal) {
    res = errorReply(refusal.status, refusal.error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu-service: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    res = failure(500);
  }
  finish(req, res);
  if (config_.accessLog) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    // The path only: query strings may carry sign-in codes.
    std::fprintf(stderr, "%s %s %s %d %lldms\n", isoTime(now()).c_str(), req.method.c_str(),
                 req.path.c_str(), res.status, static_cast<long long>(ms));
  }
  return res;
}

HttpResponse Service::failure(int status) {
  const char* text = msg::kServerError;
  if (status == 400) text = msg::kBadRequest;
  if (status == 404) text = msg::kNotFound;
  if (status == 413) text = msg::kTooLarge;
  return errorReply(status, text);
}

void Service::finish(const HttpRequest& req, HttpResponse& res) {
  std::string origin = req.header("origin");
  if (isLauncherOrigin(origin)) {
    res.set("Access-Control-Allow-Origin", origin);
  }
  res.set("Vary", "Origin");
  res.set("X-Content-Type-Options", "nosniff");
  if (res.get("Cache-Control").empty()) res.set("Cache-Control", "no-store");
}

}  // namespace tavu::svc
