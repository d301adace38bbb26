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
#include <sys/types.h>
#include <vector>

#include "config.h"
#include "http_server.h"
#include "service.h"

namespace tavu::svc::test {

struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lowercase
  std::string transportError;                   // why no reply came; empty when one did
  nlohmann::json json() const;
  std::string error() const;  // the "error" member, or "" when there is none
};

using Headers = std::vector<std::string>;  // "Name: value"

// One request; `method` "HEAD" sends no body back. Never follows redirects. With `timeoutMs`,
// a request not done by then fails.
Reply request(const std::string& method, const std::string& url, const std::string& body = "",
              const Headers& headers = {}, long timeoutMs = 0);
Reply get(const std::string& url, const Headers& headers = {});
// Like `request`, but a failure to get any reply is no test failure: it leaves status 0 and says why.
Reply tryRequest(const std::string& method, const std::string& url, const std::string& body = "",
                 const Headers& headers = {}, long timeoutMs = 0);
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

// The database the tests run against. With TAVU_TEST_DATABASE set (a PostgreSQL address whose
// user may create schemas), each data folder gets a schema of its own in that database, named
// after the folder, and `url()` is the address that works in it; without it, `url()` is empty
// and the service uses SQLite in the data folder. The service's connections carry the schema's
// name as their application name.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& dataDir, bool dropAtEnd);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  const std::string& url() const { return url_; }
  const std::string& schema() const { return schema_; }
  // True when the tests run against PostgreSQL.
  static bool postgres();

 private:
  std::string schema_;
  std::string url_;
  bool drop_;
};

// The service on 127.0.0.1 (any free port) over its own data folder. The clock starts at
// 2025-05-07 12:00:00 UTC and moves only when the test moves it.
class TestService {
 public:
  // `tweak` may change the configuration before the service starts.
  explicit TestService(std::function<void(Config&)> tweak = {});
  ~TestService();

  std::string url(const std::string& path) const;
  int port() const;
  Service& service() { return *service_; }
  const TestDatabase& database() const { return database_; }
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
  TestDatabase database_{dir_.path() + "/data", true};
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

// A zip archive made with libzip in memory; each entry deflated or stored.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
};
std::string makeZip(const std::vector<ZipEntry>& entries);

// A launcher package as the build makes it: tavu-launcher.exe and TAVU-Setup.exe deflated, and their
// description launcher.json stored.
struct LauncherParts {
  std::string version = "1.2.3";
  std::string exe = "MZ the launcher executable";
  std::string setup = "MZ the launcher's installer";
};
// {"version":…,"launcher":{"path","size","sha256"},"installer":{…}} and a newline, as the build writes it.
std::string launcherDescription(const LauncherParts& parts);
std::string launcherZip(const LauncherParts& parts = {});

// The number of regular files under a folder, at any depth.
int filesIn(const std::string& dir);

// The outcome of a run of the real executable.
struct RunResult {
  bool started = false;  // it printed its start line (and was then stopped with SIGTERM)
  int exitCode = -1;     // -1 when it ended by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

// Limits and environment for a run of the real executable.
struct RunOptions {
  std::vector<std::string> env;  // "NAME=value", added to the test's environment
  long maxFiles = 0;             // RLIMIT_NOFILE (soft and hard) when not 0
  long maxFileBytes = 0;         // RLIMIT_FSIZE (soft and hard) when not 0
};

// The service executable: $TAVU_SERVICE when set (another build), else this build's.
std::string serviceExe();

// Runs the service executable with `args` until it ends or prints its start line; a started
// service is stopped with SIGTERM and waited for.
RunResult runService(const std::vector<std::string>& args, const RunOptions& options = {});

// The real executable serving on a free loopback port with the development sign-in; killed with
// SIGKILL when the object ends unless stopped before. Against PostgreSQL (see TestDatabase), the
// data folder's schema, so that a second process over the same folder finds the same accounts.
class ServiceProcess {
 public:
  // The default arguments: --dev-signin --admins boss --access-log 0 --start-coins 5000.
  explicit ServiceProcess(const std::string& dataDir, const RunOptions& options = {},
                          const std::vector<std::string>& extraArgs = {});
  ~ServiceProcess();

  void kill9();
  // SIGTERM, then waits; gives the exit code (-1 after a signal).
  int stop();
  long peakKib() const;  // peak resident memory
  double cpuSeconds() const;  // user and system time so far
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  TestDatabase database_;
  pid_t pid_ = 0;
  std::string base_;
  int port_ = 0;
};

// Starts `argv` (argv[0] the program) with standard output and error on pipes; gives the pid.
pid_t spawnWithLimits(const std::vector<std::string>& argv, const RunOptions& options, int* outFd,
                      int* errFd);

inline constexpr std::int64_t kTestEpoch = 1746619200;  // 2025-05-07 12:00:00 UTC

}  // namespace tavu::svc::test
