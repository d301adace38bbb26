/*
 * Gives the tests their HTTP client, temporary directories, database schemas and zip files, and
 * two ways to run the service. TestService runs it inside the test process with a clock that the
 * test controls; ServiceProcess and runService start the real executable through spawnWithLimits
 * and learn from its start line that it is listening. A data directory determines its schema name,
 * so a service started again on the same directory finds the same tables. Failures to set up
 * throw, while failed requests are recorded as test failures and the test goes on.
 */
#include "test_support.h"

#include <curl/curl.h>
#include <libpq-fe.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "crypto.h"
#include "text.h"

extern char** environ;

namespace tavu::svc::test {

namespace {

// Returns only when every write end of the pipe is closed, which for a child's output normally
// means that the child has ended. A read error also ends it, with what came so far.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Reads standard output up to the start line (or its end). True when the line came.
bool readStartLine(int fd, std::string* out) {
  // Reading one byte at a time takes nothing beyond the start line, so a later readAll on the same
  // descriptor gets the rest complete.
  char c;
  while (::read(fd, &c, 1) == 1) {
    *out += c;
    if (c == '\n' && out->find("listening on") != std::string::npos) return true;
  }
  return false;
}

// Gives -1 for a process ended by a signal, so a crash can't be mistaken for an exit code. It also
// reaps the child, so it may be called once per process.
int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // libcurl takes any other count as a failed write and aborts the transfer.
  return size * n;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  // The status line and the blank line at the end have no colon and are skipped. Names are stored
  // in lower case, so look them up as "location"; of repeated headers the last one stays.
  if (colon != std::string::npos) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    (*headers)[asciiLower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return size * n;
}

}  // namespace

nlohmann::json Reply::json() const {
  // With exceptions off, a body that isn't JSON gives a discarded value, for which is_object() is
  // false; error() relies on that.
  return nlohmann::json::parse(body, nullptr, false);
}

std::string Reply::error() const {
  auto j = json();
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"];
  return {};
}

// Doesn't follow redirects, so a 302 comes back with its own status and Location header, as
// devSignIn needs. A transport failure goes into transportError and not into a test failure, for
// tests that expect the connection to break.
Reply tryRequest(const std::string& method, const std::string& url, const std::string& body,
                 const Headers& headers, long timeoutMs) {
  CURL* c = curl_easy_init();
  if (c == nullptr) throw std::runtime_error("curl_easy_init");
  Reply r;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // No "Expect: 100-continue" pause for small bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Zero or less leaves the whole transfer without a time limit.
  if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (method == "HEAD") {
    // Tells libcurl not to wait for a body; a HEAD reply may announce a length that never follows.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps only the pointer, so `body` must live until the transfer is done. The size is
    // passed separately, so bodies with zero bytes are sent whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) r.transportError = curl_easy_strerror(rc);
  return r;
}

// Records a transport error but still returns the reply, so callers continue with whatever status
// and body it holds.
Reply request(const std::string& method, const std::string& url, const std::string& body,
              const Headers& headers, long timeoutMs) {
  Reply r = tryRequest(method, url, body, headers, timeoutMs);
  if (!r.transportError.empty()) ADD_FAILURE() << method << " " << url << ": " << r.transportError;
  return r;
}

Reply get(const std::string& url, const Headers& headers) { return request("GET", url, "", headers); }

Reply postJson(const std::string& url, const nlohmann::json& body, const Headers& headers) {
  Headers h = headers;
  h.push_back("Content-Type: application/json");
  return request("POST", url, body.dump(), h);
}

Headers bearer(const std::string& token) { return {"Authorization: Bearer " + token}; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavu-svc-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so `tmpl` holds the real path
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form doesn't throw for file system errors, which a destructor could not let
  // out.
  std::filesystem::remove_all(path_, ec);
}

bool TestDatabase::postgres() {
  const char* url = std::getenv("TAVU_TEST_DATABASE");
  return url != nullptr && *url != '\0';
}

TestDatabase::TestDatabase(const std::string& dataDir, bool dropAtEnd) : drop_(dropAtEnd) {
  if (!postgres()) return;
  std::string base = std::getenv("TAVU_TEST_DATABASE");
  // Derived from the directory alone, so the same directory leads to the same schema. The 26
  // characters fit PostgreSQL's 63-byte name limit, and being hex digits after "t_" they need no
  // quoting in SQL.
  schema_ = "t_" + sha256Hex(dataDir).substr(0, 24);
  PGconn* conn = PQconnectdb(base.c_str());
  // Silences the notice the server sends when the schema already exists.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  std::string sql = "CREATE SCHEMA IF NOT EXISTS " + schema_;
  PGresult* res = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  // Copied before PQfinish, which frees the message along with the connection.
  std::string err = PQerrorMessage(conn);
  PQclear(res);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("cannot make the test schema: " + err);
  // Every connection made with this URL starts in the schema, so the service needs no knowledge of
  // it. "%3D" is an escaped "=" inside the option's value; a base that already has a "?" gets its
  // parameters added with "&".
  url_ = base + (base.find('?') == std::string::npos ? "?" : "&") +
         "options=-csearch_path%3D" + schema_ + "&application_name=" + schema_;
}

TestDatabase::~TestDatabase() {
  // An empty name means that no PostgreSQL was configured. With drop_ false the schema outlives
  // this object, for the next process on the same directory.
  if (schema_.empty() || !drop_) return;
  PGconn* conn = PQconnectdb(std::getenv("TAVU_TEST_DATABASE"));
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(conn, ("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE").c_str()));
  PQfinish(conn);
}

TestService::TestService(std::function<void(Config&)> tweak)
    : clock_(std::make_shared<std::atomic<std::int64_t>>(kTestEpoch)) {
  config_.dataDir = dir_.path() + "/data";
  config_.database = database_.url();
  config_.listenPort = 0;
  config_.admins = {"boss"};
  config_.accessLog = false;
  config_.workerThreads = 4;
  config_.devSignIn = true;
  // Tests sign in often from one address; the limits have tests of their own.
  config_.signinPerMinute = 1000000;
  config_.writesPerMinute = 1000000;
  config_.signinStartsPerSecond = 0;  // the clock stands still: no budget per second
  // The lambda holds its own share of the clock and not `this`, so the clock lives as long as any
  // copy of the configuration.
  auto clock = clock_;
  config_.clock = [clock] { return clock->load(); };
  // Runs after all the defaults, so a test can override any of them, and before start(), which
  // reads them.
  if (tweak) tweak(config_);
  start();
}

TestService::~TestService() {
  // The server is stopped first because its handlers hold a plain pointer to the service. It is
  // null when a start() within restart() has failed.
  if (server_) server_->stop();
  service_.reset();  // before the server: its outgoing calls hold replies for the server
}

void TestService::start() {
  service_ = std::make_unique<Service>(config_);
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.workerThreads = config_.workerThreads;
  // Zero keeps the default of HttpServerOptions.
  if (config_.maxConnections > 0) options.maxConnections = config_.maxConnections;
  HttpHandlers handlers;
  Service* svc = service_.get();
  handlers.plan = [svc](const HttpRequest& r) { return svc->plan(r); };
  handlers.handle = [svc](HttpRequest& r) { return svc->handle(r); };
  handlers.failure = [svc](int status) { return svc->failure(status); };
  std::string error;
  server_ = HttpServer::start(options, std::move(handlers), &error);
  if (!server_) throw std::runtime_error(error);
}

// Uses the same order as the destructor, then starts again with the same configuration and data
// directory. The port is chosen anew, so a URL fetched before the restart may no longer work.
void TestService::restart() {
  server_->stop();
  service_.reset();
  server_.reset();
  start();
}

std::string TestService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

int TestService::port() const { return server_->port(); }

std::string TestService::signIn(const std::string& name, int port) {
  return devSignIn(url(""), name, port);
}

// Walks the development sign-in as a browser would: the page gives a state, the form sends it back
// with the name, and the redirect carries the token in its fragment. The checks don't stop the
// test, so after a failure the returned token may be empty.
std::string devSignIn(const std::string& base, const std::string& name, int port) {
  Reply page = get(base + "/auth/discord?port=" + std::to_string(port));
  EXPECT_EQ(page.status, 200);
  std::string state = stateFrom(page.body);
  Reply done = request("POST", base + "/auth/dev",
                       "state=" + urlEncode(state) + "&name=" + urlEncode(name),
                       {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(done.status, 302) << done.body;
  std::string token = fragmentValue(done.headers["location"], "token");
  EXPECT_EQ(token.size(), 64u) << done.headers["location"];
  return token;
}

std::string fragmentValue(const std::string& location, const std::string& key) {
  auto hash = location.find('#');
  if (hash == std::string::npos) return {};
  auto params = parseQuery(location.substr(hash + 1));
  return params[key];
}

std::string stateFrom(const std::string& text) {
  // Accepts the state both in a link ("state=...") and in a form field (state" value="...): 32 hex
  // digits, optionally a dot and up to 64 more. The first match wins.
  static const std::regex re("state(?:=|\" value=\")([0-9a-f]{32}(?:\\.[0-9a-f]{1,64})?)");
  std::smatch m;
  if (std::regex_search(text, m, re)) return m[1];
  return {};
}

std::string smallZip() {
  // The length is passed because the bytes include zeros, at the first of which a string built
  // from the pointer alone would end.
  return std::string(
      "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x4e\xd2\xf8\x3e\x0d\x00\x00\x00\x0d\x00"
      "\x00\x00\x08\x00\x00\x00\x74\x61\x76\x75\x2e\x74\x78\x74\x54\x41\x56\x55\x20\x6c\x61\x75\x6e\x63"
      "\x68\x65\x72\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x4e\xd2\xf8\x3e\x0d"
      "\x00\x00\x00\x0d\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00"
      "\x00\x74\x61\x76\x75\x2e\x74\x78\x74\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x36\x00\x00"
      "\x00\x33\x00\x00\x00\x00\x00",
      127);
}

std::string makeZip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) throw std::runtime_error("zip_source_buffer_create");
  // The archive takes over one reference and gives it up in zip_close; this second one keeps the
  // buffer readable afterwards.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : entries) {
    // The data isn't copied: libzip reads it during zip_close, so `entries` must stay unchanged
    // until then.
    zip_source_t* in = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    zip_int64_t index = in == nullptr ? -1 : zip_file_add(archive, e.name.c_str(), in, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A successful zip_file_add takes over the source; after a failure it still belongs to the
      // caller. Freeing a null source does nothing.
      zip_source_free(in);
      throw std::runtime_error("zip_file_add " + e.name + ": " + zip_strerror(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archive));
  std::string bytes;
  // Only now does the buffer hold the finished archive, since zip_close is what writes it.
  if (zip_source_open(out) != 0) throw std::runtime_error("zip_source_open");
  char buffer[64 << 10];
  for (zip_int64_t n; (n = zip_source_read(out, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Sizes and hashes come from the same parts that launcherZip packs, so the two agree by
// construction; a test of a mismatch has to build its own zip.
std::string launcherDescription(const LauncherParts& parts) {
  auto file = [](const char* path, const std::string& data) {
    return nlohmann::json{{"path", path}, {"size", data.size()}, {"sha256", sha256Hex(data)}};
  };
  nlohmann::json j = {{"version", parts.version},
                      {"launcher", file("tavu-launcher.exe", parts.exe)},
                      {"installer", file("TAVU-Setup.exe", parts.setup)}};
  return j.dump() + "\n";
}

std::string launcherZip(const LauncherParts& parts) {
  return makeZip({{"tavu-launcher.exe", parts.exe},
                  {"TAVU-Setup.exe", parts.setup},
                  {"launcher.json", launcherDescription(parts), false}});
}

// Counts through all subdirectories, without the directories themselves, and throws if `dir`
// doesn't exist.
int filesIn(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

// The environment variable lets the same tests run against another build; empty counts as unset.
std::string serviceExe() {
  const char* other = std::getenv("TAVU_SERVICE");
  return other != nullptr && *other != '\0' ? other : TAVU_SERVICE_EXE;
}

// The caller owns the two read ends and must close them, and must reap the returned process with
// waitExit.
pid_t spawnWithLimits(const std::vector<std::string>& argv, const RunOptions& options, int* outFd,
                      int* errFd) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  // The given variables first: of two with one name, the first is the one read.
  std::vector<std::string> envText = options.env;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  // Pointers are taken only once `envText` is complete, because a growing vector would move its
  // strings.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe ends out of the service and of children started by other threads.
  // The copies made by dup2 don't inherit the flag, so descriptors 1 and 2 survive execve.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (options.maxFiles > 0) {
      // Soft and hard limit are set alike, so the service can't simply raise its soft limit again.
      rlimit l{static_cast<rlim_t>(options.maxFiles), static_cast<rlim_t>(options.maxFiles)};
      setrlimit(RLIMIT_NOFILE, &l);
    }
    if (options.maxFileBytes > 0) {
      rlimit l{static_cast<rlim_t>(options.maxFileBytes),
               static_cast<rlim_t>(options.maxFileBytes)};
      setrlimit(RLIMIT_FSIZE, &l);
    }
    execve(argp[0], argp.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test program.
    _exit(127);
  }
  // Without these two closes the parent would hold the write ends itself, and readAll would never
  // see the end.
  close(out[1]);
  close(err[1]);
  *outFd = out[0];
  *errFd = err[0];
  return pid;
}

RunResult runService(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {serviceExe()};
  argv.insert(argv.end(), args.begin(), args.end());
  int outFd = -1;
  int errFd = -1;
  pid_t pid = spawnWithLimits(argv, options, &outFd, &errFd);
  RunResult r;
  // Standard error is read on the side, so that a talkative service never blocks on it.
  std::thread errReader([&] { r.err = readAll(errFd); });
  r.started = readStartLine(outFd, &r.out);
  // Without a start line no signal is sent: standard output has ended, so the exit code is the
  // service's own.
  if (r.started) ::kill(pid, SIGTERM);
  // Output is drained before waiting, since a child blocked on a full pipe would never exit.
  r.out += readAll(outFd);
  r.exitCode = waitExit(pid);
  // r.err is complete, and errFd free to close, only after the join.
  errReader.join();
  close(outFd);
  close(errFd);
  return r;
}

ServiceProcess::ServiceProcess(const std::string& dataDir, const RunOptions& options,
                               const std::vector<std::string>& extraArgs)
    : database_(dataDir, false) {
  std::vector<std::string> argv = {serviceExe(), "--data", dataDir, "--listen",
                                   "127.0.0.1:0", "--dev-signin", "--admins", "boss",
                                   "--access-log", "0", "--start-coins", "5000"};
  if (!database_.url().empty()) {
    argv.push_back("--database");
    argv.push_back(database_.url());
  }
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  int outFd = -1;
  int errFd = -1;
  pid_ = spawnWithLimits(argv, options, &outFd, &errFd);
  // Standard error stays with the test's (the start messages and any failure).
  std::thread([errFd] {
    // Collects until the process ends, so its messages appear in one piece at that point. The
    // thread outlives the constructor and so takes the descriptor by value.
    std::string line = readAll(errFd);
    std::fputs(line.c_str(), stderr);
    close(errFd);
  }).detach();
  std::string line;
  bool started = readStartLine(outFd, &line);
  close(outFd);
  auto at = line.rfind(':');
  if (!started || at == std::string::npos) {
    // A constructor that throws gets no destructor call, so the process has to be ended here.
    kill9();
    throw std::runtime_error("no start line: " + line);
  }
  port_ = std::stoi(line.substr(at + 1));
  base_ = "http://127.0.0.1:" + std::to_string(port_);
}

ServiceProcess::~ServiceProcess() { kill9(); }

void ServiceProcess::kill9() {
  // Makes a second call harmless, as after stop() or in the destructor; kill with process 0 would
  // signal the test's own process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitExit(pid_);
  pid_ = 0;
}

// Gives the exit code after an orderly SIGTERM, or -1 when nothing is running or a signal ended
// the process.
int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int code = waitExit(pid_);
  pid_ = 0;
  return code;
}

// Reads the highest resident memory so far, which Linux reports in KiB. The process must still be
// running; after stop() or kill9() the result is -1.
long ServiceProcess::peakKib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double ServiceProcess::cpuSeconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command (which may hold spaces): state is field 3, utime 14, stime 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  if (f.size() < 13) return -1;
  // `f` starts at field 3, so fields 14 and 15 are f[11] and f[12]. With 100 ticks a second, 250
  // user and 50 system ticks give 3.0 seconds.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace tavu::svc::test
