// Helpers for the host tests: a launcher served in-process over real loopback sockets, a raw HTTP client,
// temporary folders, environment overrides, fake programs on PATH, and child processes of the real
// executable.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/launcher.h"
#include "net/server.h"
#include "platform/files.h"
#include "testing/support.h"

namespace tavu::hosttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tavu-host-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shell script with the given body, mode 0755 (or `mode`).
inline void writeScript(const fs::path& p, const std::string& body, unsigned mode = 0755) {
  writeText(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), mode);
}

// A fake program that appends its name and then each argument, one per line, to `record`.
inline void writeRecorder(const fs::path& p, const fs::path& record, int exitCode = 0) {
  writeScript(p, "printf '%s\\n' \"$0\" \"$@\" >> '" + record.string() + "'\nexit " + std::to_string(exitCode) + "\n");
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Waits until `p` exists and is non-empty (a started child writes it on its own time).
inline std::string waitForFile(const fs::path& p, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) {
      std::this_thread::sleep_for(50ms);  // let the writer finish its lines
      return readText(p);
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ---- HTTP over a raw loopback socket ----

struct Reply {
  int status = 0;
  std::vector<net::Header> headers;
  std::string body;
  bool ok = false;  // a whole status line and header block arrived

  std::string header(std::string_view name) const {
    for (const auto& h : headers)
      if (net::equalsIgnoreCase(h.name, name)) return h.value;
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& h : headers)
      if (net::equalsIgnoreCase(h.name, name)) return true;
    return false;
  }
};

// Parses one reply from `raw`. The body is everything after the header block (requests are sent with
// "Connection: close", so the server's close ends it).
inline Reply parseReply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return r;
  std::stringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  r.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.push_back({line.substr(0, colon), value});
  }
  r.body = raw.substr(end + 4);
  r.ok = true;
  return r;
}

// A client connection to 127.0.0.1:port.
class Conn {
 public:
  explicit Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  // Reads what arrives within `limit`: until the peer closes (closed() is then true), until `until`
  // says the bytes so far are enough, or until the time is up.
  std::string read(std::chrono::milliseconds limit = 10s,
                   const std::function<bool(const std::string&)>& until = {}) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (until && until(out)) return out;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return out;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, size_t(n));
    }
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// True once `raw` holds one whole reply framed by Content-Length (or a reply that has no body).
inline bool wholeReply(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = raw.substr(0, end);
  if (head.compare(9, 3, "204") == 0 || head.compare(9, 3, "301") == 0) return true;
  std::string lower;
  for (char c : head) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  auto cl = lower.find("\r\ncontent-length:");
  if (cl == std::string::npos) return false;
  size_t len = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
  return raw.size() >= end + 4 + len;
}

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<net::Header> headers = {};  // sent as given, after Host
  std::string body = {};
  std::string host = {};  // "" means "127.0.0.1:<port>"
  bool noHost = false;   // send no Host header at all
  bool close = true;     // send "Connection: close"
};

inline std::string requestText(uint16_t port, const Call& c) {
  std::string t = c.method + " " + c.target + " HTTP/1.1\r\n";
  if (!c.noHost) t += "Host: " + (c.host.empty() ? "127.0.0.1:" + std::to_string(port) : c.host) + "\r\n";
  for (const auto& h : c.headers) t += h.name + ": " + h.value + "\r\n";
  if (!c.body.empty() || c.method == "POST") t += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
  if (c.close) t += "Connection: close\r\n";
  return t + "\r\n" + c.body;
}

// One request on a new connection; the reply as the server sent it.
inline Reply request(uint16_t port, const Call& c) {
  Conn conn(port);
  if (!conn.connected() || !conn.send(requestText(port, c))) return {};
  return parseReply(conn.read());
}

inline Reply get(uint16_t port, const std::string& target) { return request(port, {"GET", target}); }

// A same-origin JSON post, as the page makes it.
inline Reply postJSON(uint16_t port, const std::string& target, const std::string& body = "{}") {
  Call c{"POST", target};
  c.headers = {{"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"Content-Type", "application/json"}};
  c.body = body;
  return request(port, c);
}

// ---- the launcher served in-process ----

// A small page tree: a root page, a script, a folder with its own index, a folder without one.
inline EmbeddedTree smallTree() {
  EmbeddedTree t;
  t.add("index.html", "<!doctype html><title>TAVU</title>root page\n");
  t.add("app.js", "console.log('tavu');\n");
  t.add("digits.txt", "0123456789");
  t.add("manifest.webmanifest", "{\"name\":\"TAVU\"}");
  t.add("icon.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  t.add("LICENSE", "Plain words, no extension.\n");
  t.add("blob", std::string("\x00\x01\x02binary", 9));
  t.add("page", "  <!DOCTYPE html><p>sniffed\n");
  t.add("docs/index.html", "<!doctype html>docs page\n");
  t.add("docs/guide.txt", "guide\n");
  t.add("models/kid.txt", "a2lk\n");
  t.add("models/odd <name>&.txt", "odd\n");
  t.add("models/parts/arm.txt", "arm\n");
  return t;
}

// Routes a test adds in front of the launcher's own: given a request, a reply, or nothing to pass it on.
using ExtraRoutes = std::function<std::optional<net::Response>(net::Request&)>;
using ExtraLimits = std::function<std::optional<size_t>(const std::string& path)>;

// A Launcher whose configured port is the port its server bound on 127.0.0.1, wired as start-up wires
// the real one: the server's handler is the launcher's whole request path (guards, then routes).
class Host {
 public:
  explicit Host(Timings timings = {}, std::string serviceUrl = "http://127.0.0.1:8787", ExtraRoutes extra = {},
                ExtraLimits extraLimits = {})
      : tree_(smallTree()), extra_(std::move(extra)), extraLimits_(std::move(extraLimits)) {
    net::ServerOptions o;
    o.headerTimeout = timings.headerTimeout;
    o.idleTimeout = timings.idleTimeout;
    o.bodyStallLimit = timings.bodyStallLimit;
    o.ioThreads = 2;
    o.bodyLimit = [this](const std::string& path) {
      if (extraLimits_)
        if (auto l = extraLimits_(path)) return *l;
      return launcher_->bodyLimit(path);
    };
    o.runInline = [this](const std::string& path) { return launcher_->cheap(path); };
    server_ = std::make_unique<net::Server>(
        [this](net::Request& r) {
          if (extra_)
            if (auto x = extra_(r)) return std::move(*x);
          return launcher_->handle(r);
        },
        o);
    std::string error;
    if (!server_->listen("127.0.0.1", 0, error)) throw std::runtime_error("listen: " + error);
    launcher_ = std::make_unique<Launcher>(testing::testConfig(dir_.path(), std::move(serviceUrl), server_->port(), timings),
                                           tree_);
    server_->start();
  }
  ~Host() { server_.reset(); }  // no handler may run once the launcher is gone

  Launcher& launcher() { return *launcher_; }
  uint16_t port() const { return launcher_->config.port; }
  std::string origin() const { return launcher_->config.origin(); }
  fs::path installDir() const { return launcher_->config.installDir; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  EmbeddedTree tree_;
  ExtraRoutes extra_;
  ExtraLimits extraLimits_;
  std::unique_ptr<Launcher> launcher_;
  std::unique_ptr<net::Server> server_;
};

// A request value for calling handlers without sockets.
inline net::Request makeRequest(std::string method, std::string path, std::vector<net::Header> headers = {},
                                std::string body = {}) {
  net::Request r;
  r.method = std::move(method);
  r.target = path;
  auto q = path.find('?');
  if (q != std::string::npos) {
    r.rawQuery = path.substr(q + 1);
    path.resize(q);
  }
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// ---- the real executable as a child process ----

// A child of the test with its standard output and error on pipes.
class Child {
 public:
  // Starts `program` with exactly the environment `env` ("NAME=value" entries).
  Child(const std::string& program, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::umask(022);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    kill();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until a line feed arrives or the time is up; gives what arrived.
  std::string readLine(std::chrono::milliseconds limit = 15s) { return readUntil(out_, limit, true); }
  // Everything on standard output / error up to the child's end (or the time limit).
  std::string readAllOut(std::chrono::milliseconds limit = 15s) { return readUntil(out_, limit, false); }
  std::string readAllErr(std::chrono::milliseconds limit = 15s) { return readUntil(err_, limit, false); }

  // Waits up to `limit` for the child to end; its exit code, -2 on a signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto s = poll()) return s;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The exit status if the child has ended.
  std::optional<int> poll() {
    if (status_) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    return status_;
  }
  void kill() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
      status_ = -2;
    }
  }

 private:
  std::string readUntil(int fd, std::chrono::milliseconds limit, bool oneLine) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (oneLine && out.find('\n') != std::string::npos) return out;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return out;
      char c[4096];
      // One byte at a time for a line, so nothing after the line feed is taken.
      ssize_t n = ::read(fd, c, oneLine ? 1 : sizeof c);
      if (n <= 0) return out;
      out.append(c, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// Holds a listening socket on 127.0.0.1:port, as another program would. Gives -1 when the port is
// already taken. Connections of earlier tests that linger in TIME_WAIT do not count as taken (the
// launcher's own listener ignores them too).
inline int holdPort(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tavu::hosttest
