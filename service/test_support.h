// Test fixtures of the service: a service on a loopback port over a temporary data folder with a
// clock the test moves, a small HTTP client (libcurl), and helpers for the sign-in flows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.h"
#include "http_server.h"
#include "service.h"

namespace tavu::svc::test {

struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lowercase
  nlohmann::json json() const;
  std::string error() const;  // the "error" member, or "" when there is none
};

using Headers = std::vector<std::string>;  // "Name: value"

// One request; `method` "HEAD" sends no body back. Never follows redirects.
Reply request(const std::string& method, const std::string& url, const std::string& body = "",
              const Headers& headers = {});
Reply get(const std::string& url, const Headers& headers = {});
Reply postJson(const std::string& url, const nlohmann::json& body, const Headers& headers = {});
Headers bearer(const std::string& token);

// A fresh folder under the system's temporary folder, removed when the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The service on 127.0.0.1 (any free port) over its own data folder. The clock starts at
// 2025-05-07 12:00:00 UTC and moves only when the test moves it.
class TestService {
 public:
  // `tweak` may change the configuration before the service starts.
  explicit TestService(std::function<void(Config&)> tweak = {});
  ~TestService();

  std::string url(const std::string& path) const;
  Service& service() { return *service_; }
  const std::string& dataDir() const { return dir_.path(); }
  void advance(std::int64_t seconds) { *clock_ += seconds; }
  std::int64_t now() const { return *clock_; }

  // Stops the server and the service and starts both again over the same data folder.
  void restart();

  // Development sign-in: the token of the account with this user name (made when new).
  std::string signIn(const std::string& name, int port = 47200);
  // A signed-in account with admin rights ("boss", listed in the admins setting).
  std::string adminToken() { return signIn("boss"); }

 private:
  void start();

  TempDir dir_;
  Config config_;
  std::shared_ptr<std::atomic<std::int64_t>> clock_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
};

// Development sign-in against the service at `base` ("http://127.0.0.1:<port>"): the token of
// the account with this user name.
std::string devSignIn(const std::string& base, const std::string& name, int port = 47200);

// The fragment's value for `key` in a redirect to the launcher ("" when absent).
std::string fragmentValue(const std::string& location, const std::string& key);

// The state value in a page or a redirect address.
std::string stateFrom(const std::string& text);

// The number of regular files under a folder, at any depth.
int filesIn(const std::string& dir);

inline constexpr std::int64_t kTestEpoch = 1746619200;  // 2025-05-07 12:00:00 UTC

}  // namespace tavu::svc::test
