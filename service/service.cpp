#include "service.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "accounts.h"
#include "crypto.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

enum class Access { Public, Player, Admin, GameServer };

// How a request's body is read: into memory up to a fixed limit (Json 16 KiB, also for routes
// that expect none; Form 4 KiB; Release 8 MiB), or streamed into a hashed temporary file up to a
// configured limit. Release and the files are accepted only after the caller's admin rights have
// been checked, before any body byte is read.
enum class Body { Json, Form, Release, BlobFile, LauncherFile };

// Which per-client limit a route counts against; a sign-in start counts against the instance's
// sign-in budget as well.
enum class Rate { None, SignIn, SignInStart, Write };

using Handler = HttpResponse (*)(Service&, Call&);

struct Route {
  const char* method;
  const char* path;
  bool prefix;  // the path is a prefix: "/game/blob/" + name
  Access access;
  Body body;
  Rate rate;
  Handler fn;
};

// Admins and game servers are not counted: both are known callers, and a publish uploads one
// blob per file.
const Route kRoutes[] = {
    {"GET", "/game/manifest.json", false, Access::Public, Body::Json, Rate::None, apiManifest},
    {"GET", "/game/manifest.sig", false, Access::Public, Body::Json, Rate::None, apiManifestSig},
    {"GET", "/game/blob/", true, Access::Public, Body::Json, Rate::None, apiBlob},
    {"HEAD", "/game/blob/", true, Access::Public, Body::Json, Rate::None, apiBlob},
    {"GET", "/download", false, Access::Public, Body::Json, Rate::None, apiDownload},
    {"HEAD", "/download", false, Access::Public, Body::Json, Rate::None, apiDownload},
    {"GET", "/launcher/manifest.json", false, Access::Public, Body::Json, Rate::None, apiLauncherManifest},
    {"GET", "/launcher/manifest.sig", false, Access::Public, Body::Json, Rate::None, apiLauncherManifestSig},
    {"GET", "/launcher/setup", false, Access::Public, Body::Json, Rate::None, apiLauncherSetup},
    {"HEAD", "/launcher/setup", false, Access::Public, Body::Json, Rate::None, apiLauncherSetup},
    {"GET", "/auth/discord", false, Access::Public, Body::Json, Rate::SignInStart, authDiscord},
    {"GET", "/auth/callback", false, Access::Public, Body::Json, Rate::SignIn, authCallback},
    {"POST", "/auth/dev", false, Access::Public, Body::Form, Rate::SignIn, authDev},
    {"GET", "/api/news", false, Access::Public, Body::Json, Rate::None, apiNews},
    {"GET", "/api/shop", false, Access::Public, Body::Json, Rate::None, apiShop},
    {"GET", "/api/me", false, Access::Player, Body::Json, Rate::None, apiMe},
    {"GET", "/api/servers", false, Access::Player, Body::Json, Rate::None, apiServers},
    {"POST", "/api/logout", false, Access::Player, Body::Json, Rate::Write, apiLogout},
    {"POST", "/api/name", false, Access::Player, Body::Json, Rate::Write, apiName},
    {"POST", "/api/buy", false, Access::Player, Body::Json, Rate::Write, apiBuy},
    {"POST", "/api/gift", false, Access::Player, Body::Json, Rate::Write, apiGift},
    {"GET", "/api/admin/stats", false, Access::Admin, Body::Json, Rate::None, apiAdminStats},
    {"GET", "/api/admin/user", false, Access::Admin, Body::Json, Rate::None, apiAdminUser},
    {"GET", "/api/admin/audit", false, Access::Admin, Body::Json, Rate::None, apiAdminAudit},
    {"POST", "/api/admin/coins", false, Access::Admin, Body::Json, Rate::None, apiAdminCoins},
    {"POST", "/api/admin/give", false, Access::Admin, Body::Json, Rate::None, apiAdminGive},
    {"POST", "/api/admin/full-locker", false, Access::Admin, Body::Json, Rate::None,
     apiAdminFullLocker},
    {"POST", "/api/admin/ban", false, Access::Admin, Body::Json, Rate::None, apiAdminBan},
    {"POST", "/api/admin/shop", false, Access::Admin, Body::Json, Rate::None, apiAdminShop},
    {"GET", "/api/admin/shop-days", false, Access::Admin, Body::Json, Rate::None, apiAdminShopDays},
    {"POST", "/api/admin/news", false, Access::Admin, Body::Json, Rate::None, apiAdminNews},
    {"POST", "/api/admin/maintenance", false, Access::Admin, Body::Json, Rate::None,
     apiAdminMaintenance},
    {"PUT", "/api/admin/blob/", true, Access::Admin, Body::BlobFile, Rate::None, apiAdminBlob},
    {"POST", "/api/admin/release", false, Access::Admin, Body::Release, Rate::None,
     apiAdminRelease},
    {"PUT", "/api/admin/launcher", false, Access::Admin, Body::LauncherFile, Rate::None,
     apiAdminLauncher},
    {"GET", "/api/admin/releases", false, Access::Admin, Body::Json, Rate::None, apiAdminReleases},
    {"GET", "/api/admin/release-manifest", false, Access::Admin, Body::Json, Rate::None,
     apiAdminReleaseManifest},
    {"POST", "/api/admin/release-forget", false, Access::Admin, Body::Json, Rate::None,
     apiAdminReleaseForget},
    {"POST", "/api/admin/blobs-clean", false, Access::Admin, Body::Json, Rate::None,
     apiAdminBlobsClean},
    {"POST", "/api/game/heartbeat", false, Access::GameServer, Body::Json, Rate::None,
     apiGameHeartbeat},
    {"POST", "/api/game/match", false, Access::GameServer, Body::Json, Rate::None, apiGameMatch},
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

// Text the service reads must be UTF-8: the path, the query and a body read into memory (a form
// body once decoded). Checked before any handler runs, so no such text reaches the database.
bool textIsUtf8(const HttpRequest& req, const Route* r) {
  if (!isValidUtf8(urlDecode(req.path, false)) || !isValidUtf8(urlDecode(req.query, true)))
    return false;
  if (req.upload) return true;
  if (r != nullptr && r->body == Body::Form) return isValidUtf8(urlDecode(req.body, true));
  return isValidUtf8(req.body);
}

// The text of an exception on one line, for the log.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string bearer(const HttpRequest& req) {
  std::string h = req.header("authorization");
  if (h.size() < 7 || asciiLower(h.substr(0, 7)) != "bearer ") return {};
  return trim(h.substr(7));
}

}  // namespace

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

Service::Service(Config config)
    : config_(std::move(config)),
      signinLimit_(config_.signinPerMinute),
      writeLimit_(config_.writesPerMinute),
      signinStarts_(config_.signinStartsPerSecond) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(config_.dataDir, ec);
  // The data folder holds the accounts and their tokens: others may pass through it to the public blob
  // folder (for a web server serving blobs/, see --blob-base) but not list it; what else is in it is
  // the service's user's alone (its own modes, blobstore.cpp and db_sqlite.cpp).
  if (!ec)
    fs::permissions(config_.dataDir,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
  if (ec)
    throw std::runtime_error("cannot prepare the data folder " + config_.dataDir + ": " +
                             ec.message());
  db_ = Db::open(config_.dataDir, config_.database, config_.workerThreads + 2);
  blobs_ = std::make_unique<BlobStore>(config_.dataDir);
  outgoing_ = std::make_unique<TaskPool>(config_.discordThreads, 256);
  housekeeper_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(housekeepingMu_);
    while (!housekeepingWake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; })) {
      lock.unlock();
      housekeeping();
      lock.lock();
    }
  });
}

Service::~Service() {
  {
    std::lock_guard<std::mutex> lock(housekeepingMu_);
    stopping_ = true;
  }
  housekeepingWake_.notify_all();
  housekeeper_.join();
}

void Service::housekeeping() {
  try {
    removeExpired(*db_, now());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu-service: removing expired rows: %s\n", oneLine(e.what()).c_str());
  }
}

HttpResponse Service::failed(const HttpRequest& req, const std::exception& e) {
  std::fprintf(stderr, "tavu-service: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
               oneLine(e.what()).c_str());
  auto* db = dynamic_cast<const DbError*>(&e);
  if (db == nullptr || !(db->lost() || db->retry())) return refusalReply(req, 500, failureText(500));
  HttpResponse res = refusalReply(req, 503, db->lost() ? msg::kUnavailable : msg::kBusy);
  res.set("Retry-After", db->lost() ? "5" : "1");
  return res;
}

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

std::string Service::client(const HttpRequest& req) const {
  return clientAddress(req, config_.trustedProxies);
}

BodyPlan Service::plan(const HttpRequest& req) {
  BodyPlan plan;
  plan.limit = kJsonLimit;
  bool known = false;
  const Route* r = findRoute(req.method, req.path, &known);
  if (r == nullptr) return plan;
  // A body too large or malformed on a sign-in address gets the sign-in page too.
  if (isSignInPath(req.path)) plan.failure = [](int status) { return signInNotice(status, failureText(status)); };
  auto refuse = [&](HttpResponse res) {
    plan.kind = BodyPlan::Kind::Refuse;
    plan.refusal = std::move(res);
    finish(req.header("origin"), plan.refusal);
    logRequest(client(req), req, plan.refusal.status, std::chrono::steady_clock::now());
    return plan;
  };
  if (r->rate != Rate::None) {
    // Counted before anything is read or written for the request.
    bool signIn = r->rate == Rate::SignIn || r->rate == Rate::SignInStart;
    RateLimiter& limiter = signIn ? signinLimit_ : writeLimit_;
    if (std::int64_t wait = limiter.take(limitKey(client(req)), now()); wait > 0) {
      HttpResponse res =
          signIn ? signInNotice(429, msg::kTooMany) : errorReply(429, msg::kTooMany);
      res.set("Retry-After", std::to_string(wait));
      return refuse(std::move(res));
    }
    // The instance's budget: a flood spread over many addresses takes no more than its share.
    if (r->rate == Rate::SignInStart && !signinStarts_.take(now())) {
      // The player's browser tries again by itself: such a refusal lasts a second or two.
      HttpResponse res = signInNotice(503, msg::kBusyRetrying, 1);
      res.set("Retry-After", "1");
      return refuse(std::move(res));
    }
  }
  // Admin rights are checked before a large body is accepted.
  auto needAdmin = [&] {
    HttpRequest copy = req;
    authorize(copy, true);
  };
  try {
    switch (r->body) {
      case Body::Json:
        break;
      case Body::Form:
        plan.limit = kFormLimit;
        break;
      case Body::Release:
        needAdmin();
        plan.limit = kReleaseLimit;
        break;
      case Body::BlobFile:
        if (!isSha256Hex(req.path.substr(std::string(r->path).size())))
          throw Refusal{400, msg::kBadBlobName};
        [[fallthrough]];
      case Body::LauncherFile:
        needAdmin();
        plan.kind = BodyPlan::Kind::File;
        plan.tempDir = blobs_->tempDir();
        plan.limit = r->body == Body::BlobFile ? config_.maxBlobBytes : config_.maxLauncherBytes;
        break;
    }
  } catch (const Refusal& refusal) {
    return refuse(refusalReply(req, refusal.status, refusal.error));
  } catch (const std::exception& e) {
    return refuse(failed(req, e));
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
  if (!textIsUtf8(req, r)) return refusalReply(req, 400, msg::kBadRequest);
  if (r == nullptr) {
    if (!known) return refusalReply(req, 404, msg::kNotFound);
    std::string allow;
    for (const auto& x : kRoutes)
      if (pathMatches(x, req.path)) allow += std::string(allow.empty() ? "" : ", ") + x.method;
    HttpResponse res = refusalReply(req, 405, msg::kMethod);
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
    res = refusalReply(req, refusal.status, refusal.error);
  } catch (const std::exception& e) {
    res = failed(req, e);
  }
  if (res.deferred) {
    // The reply comes later: finish and log it then. Only copies of the request go along.
    auto later = std::move(res.deferred);
    HttpRequest head;
    head.method = req.method;
    head.path = req.path;
    std::string origin = req.header("origin");
    std::string who = client(req);
    HttpResponse wait;
    wait.deferred = [this, later = std::move(later), head = std::move(head),
                     origin = std::move(origin), who = std::move(who),
                     started](Deliver done) {
      later([this, done, head, origin, who, started](HttpResponse r) {
        finish(origin, r);
        logRequest(who, head, r.status, started);
        done(std::move(r));
      });
    };
    return wait;
  }
  finish(req.header("origin"), res);
  logRequest(client(req), req, res.status, started);
  return res;
}

void Service::logRequest(const std::string& who, const HttpRequest& req, int status,
                         std::chrono::steady_clock::time_point started) {
  if (!config_.accessLog) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count();
  // The path only: query strings may carry sign-in codes.
  std::fprintf(stderr, "%s %s %s %s %d %lldms\n", isoTime(now()).c_str(), who.c_str(),
               req.method.c_str(), req.path.c_str(), status, static_cast<long long>(ms));
}

const char* failureText(int status) {
  if (status == 400) return msg::kBadRequest;
  if (status == 404) return msg::kNotFound;
  if (status == 413) return msg::kTooLarge;
  if (status == 507) return msg::kStoreFailed;
  return msg::kServerError;
}

HttpResponse Service::failure(int status) { return errorReply(status, failureText(status)); }

bool isSignInPath(std::string_view path) { return path.starts_with("/auth/"); }

HttpResponse refusalReply(const HttpRequest& req, int status, const std::string& text) {
  // Sign-in addresses are opened by the player's browser, not called by the page: a refusal there is
  // the short page in Hebrew with the way back, never a JSON body.
  return isSignInPath(req.path) ? signInNotice(status, text) : errorReply(status, text);
}

void Service::finish(const std::string& origin, HttpResponse& res) {
  if (isLauncherOrigin(origin)) {
    res.set("Access-Control-Allow-Origin", origin);
  }
  res.set("Vary", "Origin");
  res.set("X-Content-Type-Options", "nosniff");
  if (res.get("Cache-Control").empty()) res.set("Cache-Control", "no-store");
}

}  // namespace tavu::svc
