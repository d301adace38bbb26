/*
 * Runs HttpClient against small servers started on loopback ports inside the test process, and
 * checks the status, the body and the exact or partial error text. BeastServer answers with
 * well-formed replies built by a handler, while RawServer writes raw bytes, so a script can stall,
 * trickle or drop the connection. A reply travels from the server thread through send into a
 * BodySink, usually the one inside a Collector, which records what it was given. Handlers and
 * scripts run on other threads and capture locals by reference, so those locals must outlive the
 * server, and values changed during requests need a lock, an atomic or a finished send before they
 * are read.
 */
#include "platform/http_client.h"

// Boost 1.74's Asio needs <utility> before its own headers under g++ 12 in C++20.
#include <utility>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio.hpp>

#include "net/server.h"
#include "common/sha256.h"

namespace tavu::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Serves the error texts that are checked only in part, because the rest may vary, such as the
// milliseconds that really passed before a time-out.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bytes that do not repeat in any short period, so a reordered or dropped piece changes the hash.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The fixed seed makes the output repeatable: a shorter pattern is a prefix of a longer one, so
  // handlers can build the same body again on each request.
  uint32_t x = 12345;
  for (auto& c : s) {
    // The unsigned product wraps modulo 2^32 by design. The low bits of such a generator repeat
    // quickly (the lowest byte after at most 256 steps), so the byte is taken from the top eight
    // bits.
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// A reply handler on the launcher's own Beast server, listening on a free loopback port.
class BeastServer {
 public:
  explicit BeastServer(net::Server::Handler handler)
      : server_(std::move(handler), options()) {
    std::string error;
    // Port 0 lets the system choose a free port, which url() asks for afterwards. EXPECT is used
    // because a constructor cannot contain the return that ASSERT makes.
    EXPECT_TRUE(server_.listen("127.0.0.1", 0, error)) << error;
    server_.start();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

 private:
  static net::ServerOptions options() {
    net::ServerOptions o;
    // The same limit for every path: 64 << 20 is 67108864 bytes, well above the largest upload
    // here, 3145745 bytes.
    o.bodyLimit = [](const std::string&) { return size_t(64) << 20; };
    return o;
  }
  net::Server server_;
};

// A server that speaks raw bytes, for replies a well-behaved server never sends: a body that stops, a
// connection that drops. Each connection runs the script on a thread of its own, after its request
// header has been read.
class RawServer {
 public:
  using Script = std::function<void(tcp::socket&)>;

  // The acceptor is bound and listening before the constructor ends, so url() works at once and an
  // early client waits in the backlog. The thread starts in the body, after all members, including
  // the two atomics declared last, have been initialised.
  explicit RawServer(Script script)
      : script_(std::move(script)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~RawServer() {
    // The accept loop sits in a blocking accept, so the flag is set first and a throwaway
    // connection then wakes it. In the other order the loop could take the wake-up for a client
    // and block again.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    // Joined after the accept thread, which is the one that adds workers, so the vector no longer
    // changes. This waits for running scripts, so a script that waits for its client needs that
    // client to close, or its own time limit to pass.
    for (auto& t : workers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  int connections() const { return connections_; }

  // Reads one request header from the connection; false when the client closed it.
  static bool readRequest(tcp::socket& s) {
    // read_until may take in bytes beyond the blank line, and these go with the local buffer.
    // Reading several requests from one connection therefore suits requests without a body, sent
    // one after the other.
    asio::streambuf buf;
    boost::system::error_code ec;
    asio::read_until(s, buf, "\r\n\r\n", ec);
    return !ec;
  }
  static bool write(tcp::socket& s, const std::string& data) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(data), ec);
    return !ec;
  }
  // Keeps the connection open and silent until the client closes it (at most 10 s).
  static void waitForClose(tcp::socket& s) {
    // A close by the client also makes the socket readable, and recv then gives 0, which ends the
    // loop. Bytes that still arrive, such as a request body, are read and dropped. Each poll waits
    // at most 10 s, so a forgotten connection cannot hang the destructor's join for good.
    pollfd p{s.native_handle(), POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::recv(s.native_handle(), &c, 1, 0) > 0) {
    }
  }

 private:
  void acceptLoop() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      // The wake-up connection from the destructor ends here, before it is counted or given a
      // worker.
      if (ec || stopping_) return;
      // Counted before the worker starts, so a client that has its reply finds its own connection
      // in the count.
      connections_++;
      workers_.emplace_back([this, s = std::move(s)]() mutable {
        if (readRequest(s)) script_(s);
      });
    }
  }

  Script script_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
};

// Collects a reply: the statuses given to `begin` (one is right), the body and the pieces it came in.
struct Collector {
  // A list rather than the last status, so that a second call of begin, or none, shows up in a
  // comparison.
  std::vector<int> begun;
  std::string body;
  int pieces = 0;
  BodySink sink;
  // Both callbacks hold this object's address, so a Collector has to stay where it was made. A
  // copy's callbacks would still fill the original.
  Collector() {
    sink.begin = [this](int status) {
      EXPECT_TRUE(body.empty()) << "begin after body bytes";
      begun.push_back(status);
      return true;
    };
    sink.write = [this](const char* d, size_t n) {
      EXPECT_EQ(begun.size(), 1u) << "body bytes before begin";
      body.append(d, n);
      pieces++;
      return true;
    };
  }
};

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HttpClient, StreamsALargeBodyThroughTheSink) {
  // Declared before the server, whose handler reads it by reference on another thread, so it is
  // destroyed after the server. 5 << 20 is 5242880 bytes.
  const std::string content = pattern(5 << 20);
  BeastServer server([&](net::Request&) {
    net::Response r;
    r.body = content;
    return r;
  });
  HttpClient client;
  Collector c;
  int status = 0;
  std::string error;
  ASSERT_TRUE(client.send(get(server.url("/game/blob/x")), status, &c.sink, error)) << error;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(c.body.size(), content.size());
  // Comparing hashes keeps a failure readable: it prints two short texts instead of megabytes of
  // binary data.
  EXPECT_EQ(sha256Hex(c.body), sha256Hex(content));
  EXPECT_GT(c.pieces, 1);  // handed over piece by piece, not as one block
  EXPECT_EQ(c.begun, std::vector<int>{200});
  EXPECT_EQ(error, "");
}

TEST(HttpClient, PassesAnyStatusThroughWithItsBody) {
  BeastServer server([](net::Request& req) {
    // Drops the leading slash, so "/404" gives 404 and one handler serves all the codes.
    int code = std::stoi(req.path.substr(1));
    net::Response r;
    r.status = code;
    r.body = "reply " + std::to_string(code);
    return r;
  });
  HttpClient client;
  for (int code : {200, 201, 401, 404, 500, 503}) {
    Collector c;
    int status = 0;
    std::string error;
    // send reports whether the exchange worked, not whether the server was content: a 404 or 503
    // with a complete body still gives true.
    ASSERT_TRUE(client.send(get(server.url("/" + std::to_string(code))), status, &c.sink, error)) << error;
    EXPECT_EQ(status, code);
    EXPECT_EQ(c.body, "reply " + std::to_string(code));
    EXPECT_EQ(c.begun, std::vector<int>{code});
  }
}

TEST(HttpClient, NullSinkDropsTheBody) {
  BeastServer server([](net::Request&) {
    net::Response r;
    r.body = pattern(1 << 20);
    return r;
  });
  HttpClient client;
  int status = 0;
  std::string error;
  // Without a sink the reply still has to be read to its end and its status reported.
  EXPECT_TRUE(client.send(get(server.url("/")), status, nullptr, error)) << error;
  EXPECT_EQ(status, 200);
}

TEST(HttpClient, HeadGivesTheStatusAndNoBody) {
  std::vector<std::string> methods;
  std::mutex m;
  BeastServer server([&](net::Request& req) {
    {
      std::lock_guard lock(m);
      methods.push_back(req.method);
    }
    net::Response r;
    r.status = req.path == "/game/blob/have" ? 200 : 404;
    // The handler sets a body for HEAD as well, so the empty body below shows that none of it
    // reaches the sink, while begin still gets the status.
    r.body = "a body that HEAD must not see";
    return r;
  });
  HttpClient client;
  for (auto [path, want] : {std::pair{"/game/blob/have", 200}, std::pair{"/game/blob/lack", 404}}) {
    HttpRequest r = get(server.url(path));
    r.method = "HEAD";
    Collector c;
    int status = 0;
    std::string error;
    ASSERT_TRUE(client.send(r, status, &c.sink, error)) << error;
    EXPECT_EQ(status, want);
    EXPECT_EQ(c.begun, std::vector<int>{want});
    EXPECT_EQ(c.body, "");
  }
  // Exactly two entries also show that neither request was repeated or turned into a GET.
  EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "HEAD"}));
}

// What the upload server saw of one request.
struct Seen {
  std::string method, path, contentType, authorization, contentLength, sha256;
  bool expect = false;
  size_t size = 0;
};

TEST(HttpClient, SendsBodiesFromFilesAndMemory) {
  // The process id keeps test processes that run at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tavu-http-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 3145745 bytes. The odd 17 at the end makes the last piece a short one for chunk sizes that are
  // powers of two.
  const std::string content = pattern(3 * 1024 * 1024 + 17);
  auto file = dir / "Game.pak";
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before the client opens it.
  std::ofstream(file, std::ios::binary) << content;

  std::mutex m;
  Seen seen;
  BeastServer server([&](net::Request& req) {
    std::lock_guard lock(m);
    // The values follow the order of Seen's fields. The first six are all strings, so two swapped
    // ones would still compile.
    seen = {req.method, req.path, req.header("Content-Type"), req.header("Authorization"),
            req.header("Content-Length"), sha256Hex(req.body), req.hasHeader("Expect"), req.body.size()};
    net::Response r;
    r.body = "stored";
    return r;
  });

  struct Case {
    const char* name;
    std::string method;
    bool fromFile;
    int64_t size;  // bytes sent
  };
  // The second case sends 1000000 of the file's 3145745 bytes, so bodySize and not the file's
  // length must decide where the body ends. The last case must still state a Content-Length of 0.
  const std::vector<Case> cases = {
      {"whole file by PUT", "PUT", true, int64_t(content.size())},
      {"first part of a file by PUT", "PUT", true, 1000000},
      {"whole file by POST", "POST", true, int64_t(content.size())},
      {"memory by POST", "POST", false, int64_t(content.size())},
      {"empty memory body by PUT", "PUT", false, 0},
  };
  HttpClient client;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpRequest r;
    r.method = tc.method;
    r.url = server.url("/api/admin/blob/abc");
    r.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/octet-stream"}};
    if (tc.fromFile) {
      r.bodyFile = file;
      r.bodySize = tc.size;
    } else {
      r.body = content.substr(0, size_t(tc.size));
    }
    r.timeout = 10s;
    Collector c;
    int status = 0;
    std::string error;
    ASSERT_TRUE(client.send(r, status, &c.sink, error)) << error;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(c.body, "stored");
    // The handler takes the same lock. This one is released at the end of each pass; held across
    // the next send, it would block the handler and the request would time out.
    std::lock_guard lock(m);
    EXPECT_EQ(seen.method, tc.method);
    EXPECT_EQ(seen.path, "/api/admin/blob/abc");
    EXPECT_EQ(seen.size, size_t(tc.size));
    EXPECT_EQ(seen.contentLength, std::to_string(tc.size));
    EXPECT_EQ(seen.sha256, sha256Hex(std::string_view(content).substr(0, size_t(tc.size))));
    EXPECT_EQ(seen.contentType, "application/octet-stream");
    EXPECT_EQ(seen.authorization, "Bearer tok");
    // libcurl by default adds an Expect header to large uploads and then waits for the server's
    // go-ahead, so its absence has to be checked.
    EXPECT_FALSE(seen.expect);
  }
  std::filesystem::remove_all(dir);
}

TEST(HttpClient, BodyFileFailures) {
  auto dir = std::filesystem::temp_directory_path() / ("tavu-http-short-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "short.bin", std::ios::binary) << "only ten b";
  BeastServer server([](net::Request&) { return net::Response{}; });
  HttpClient client;

  HttpRequest r;
  r.method = "PUT";
  r.url = server.url("/up");
  r.timeout = 5s;
  int status = 0;
  std::string error;

  r.bodyFile = dir / "missing.bin";
  r.bodySize = 10;
  EXPECT_FALSE(client.send(r, status, nullptr, error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing.bin").string() + ": No such file or directory");

  r.bodyFile = dir / "short.bin";
  // short.bin holds 10 bytes, so the file opens normally and runs out halfway through the promised
  // 20. The error names the file and the promised size, not a network failure.
  r.bodySize = 20;
  EXPECT_FALSE(client.send(r, status, nullptr, error));
  EXPECT_EQ(error, (dir / "short.bin").string() + " is shorter than the 20 bytes to send");
  std::filesystem::remove_all(dir);
}

TEST(HttpClient, WholeRequestTimeLimit) {
  // One server never answers; the other answers but trickles its body a byte at a time, so bytes keep
  // moving while the whole request overruns its limit.
  RawServer silent([](tcp::socket& s) { RawServer::waitForClose(s); });
  RawServer trickle([](tcp::socket& s) {
    RawServer::write(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    // 100 bytes with 20 ms after each take about 2 s, far beyond the 300 ms limit. The loop also
    // ends once a write fails because the client has gone.
    for (int i = 0; i < 100 && RawServer::write(s, "x"); i++) std::this_thread::sleep_for(20ms);
  });
  HttpClient client;
  for (RawServer* server : {&silent, &trickle}) {
    HttpRequest r = get(server->url("/game/manifest.json"));
    r.timeout = 300ms;
    // Longer than the whole-request limit, so the silent server too is given up on by that limit
    // and not as a stall.
    r.stallLimit = 1s;
    int status = 0;
    std::string error;
    EXPECT_FALSE(client.send(r, status, nullptr, error));
    EXPECT_TRUE(contains(error, "Operation timed out after")) << error;
  }
}

TEST(HttpClient, StallLimitStopsASilentTransfer) {
  // One server goes silent in the middle of the body, the other never answers the request at all.
  const std::string part = pattern(64 * 1024);
  RawServer midBody([&](tcp::socket& s) {
    // Sends 65536 of the stated 1048576 bytes, so the client still expects data when the silence
    // begins.
    RawServer::write(s, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + part);
    RawServer::waitForClose(s);
  });
  RawServer noReply([](tcp::socket& s) { RawServer::waitForClose(s); });
  HttpClient client;
  // The third value is the body expected in the sink: bytes that arrived before the stall stay
  // delivered. It is a std::string() and not "" because both tuples in the list must have one
  // type.
  for (auto [server, method, body] : {std::tuple{&midBody, "GET", part}, std::tuple{&noReply, "PUT", std::string()}}) {
    SCOPED_TRACE(method);
    HttpRequest r = get(server->url("/game/blob/x"));
    r.method = method;
    r.body = "sent before the server goes quiet";
    r.stallLimit = 300ms;
    Collector c;
    int status = 0;
    std::string error;
    EXPECT_FALSE(client.send(r, status, &c.sink, error));
    EXPECT_EQ(error, "the connection stalled: no data for more than 300 ms");
    EXPECT_EQ(c.body, body);
  }
}

TEST(HttpClient, StallLimitSparesASlowButMovingTransfer) {
  RawServer server([](tcp::socket& s) {
    RawServer::write(s, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
    // The twelve pauses add up to 1.2 s, while no gap is much above 100 ms. A limit that counted
    // total time instead of silence would fail here.
    for (int i = 0; i < 12; i++) {
      std::this_thread::sleep_for(100ms);
      RawServer::write(s, "y");
    }
  });
  HttpClient client;
  HttpRequest r = get(server.url("/game/blob/x"));
  r.stallLimit = 500ms;  // less than the whole transfer takes, more than any gap
  Collector c;
  int status = 0;
  std::string error;
  ASSERT_TRUE(client.send(r, status, &c.sink, error)) << error;
  EXPECT_EQ(c.body, std::string(12, 'y'));
}

TEST(HttpClient, ConnectionDroppedMidReplyIsAnError) {
  struct Case {
    const char* name;
    std::string reply;  // sent, then the connection is closed
    std::string error;
  };
  // In the first case 1000 of 100000 bytes arrive, which leaves the 99000 in the error. In the
  // second, 3e8 is hexadecimal for 1000, so the chunk itself is complete and only the closing
  // zero-length chunk is lacking.
  const std::vector<Case> cases = {
      {"stated length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'z'),
       "Transferred a partial file: transfer closed with 99000 bytes remaining to read"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'z') + "\r\n",
       "Transferred a partial file: transfer closed with outstanding read data remaining"},
      // curl by itself would take this for a complete reply without a body
      {"inside the header", "HTTP/1.1 200 OK\r\nContent-Len", "the connection closed inside the reply header"},
  };
  HttpClient client;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawServer server([&](tcp::socket& s) {
      RawServer::write(s, tc.reply);
      // The GET has been read before the script runs, so the connection ends in an orderly way and
      // the client receives the bytes written so far before it sees the close.
      s.shutdown(tcp::socket::shutdown_both);
      s.close();
    });
    HttpRequest r = get(server.url("/game/blob/x"));
    r.timeout = 5s;
    Collector c;
    int status = 0;
    std::string error;
    EXPECT_FALSE(client.send(r, status, &c.sink, error));
    EXPECT_EQ(error, tc.error);
  }
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  uint16_t port;
  {
    // Binding to port 0 finds a free port, and leaving the block closes the acceptor again. While
    // it listened, the system would accept connections in its backlog and nothing would be
    // refused.
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  HttpClient client;
  int status = 0;
  std::string error;
  EXPECT_FALSE(client.send(get("http://127.0.0.1:" + std::to_string(port) + "/"), status, nullptr, error));
  EXPECT_TRUE(contains(error, "Couldn't connect to server")) << error;
}

TEST(HttpClient, SinkThatStopsEndsTheTransferWithItsText) {
  BeastServer server([](net::Request&) {
    net::Response r;
    r.body = pattern(4 << 20);
    return r;
  });
  HttpClient client;
  size_t got = 0;
  BodySink sink;
  // Refuses the first piece. The sink has no begin here, so the client has to work without one.
  sink.write = [&](const char*, size_t n) {
    got += n;
    return false;
  };
  sink.stopped = "גודל קובץ שגוי";
  int status = 0;
  std::string error;
  EXPECT_FALSE(client.send(get(server.url("/")), status, &sink, error));
  EXPECT_EQ(error, "גודל קובץ שגוי");
  // Fewer bytes than the 4194304 of the body show that the transfer ended early rather than being
  // read out and then reported as failed.
  EXPECT_LT(got, size_t(4 << 20));
}

TEST(HttpClient, BeginCanStopTheReplyBeforeItsBody) {
  BeastServer server([](net::Request& req) {
    net::Response r;
    r.status = 500;
    if (req.path == "/big") r.body = pattern(1 << 20);
    return r;
  });
  HttpClient client;
  // The second reply has no body, so begin must be called, and its refusal honoured, even when no
  // write would follow.
  for (const char* path : {"/big", "/empty"}) {
    SCOPED_TRACE(path);
    std::vector<int> begun;
    int writes = 0;
    BodySink sink;
    sink.begin = [&](int status) {
      begun.push_back(status);
      // The text is set during the callback, so the client must read it after begin returns and
      // not when send starts.
      sink.stopped = "cannot open Game.exe.part";
      return false;
    };
    sink.write = [&](const char*, size_t) {
      writes++;
      return true;
    };
    int status = 0;
    std::string error;
    EXPECT_FALSE(client.send(get(server.url(path)), status, &sink, error));
    EXPECT_EQ(error, "cannot open Game.exe.part");
    EXPECT_EQ(begun, std::vector<int>{500});
    EXPECT_EQ(writes, 0);
  }
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  BeastServer server([](net::Request& req) {
    net::Response r;
    // "/hop/" is five characters long, so "/hop/10" gives 10.
    int n = std::stoi(req.path.substr(5));
    if (n == 0) {
      r.body = "arrived";
    } else {
      // Odd steps answer 302 and even ones 307, so one chain covers both kinds: /hop/10 sends a
      // 307 to /hop/9, which sends a 302 to /hop/8.
      r.status = n % 2 ? 302 : 307;
      r.set("Location", "/hop/" + std::to_string(n - 1));
    }
    return r;
  });
  HttpClient client;
  {
    Collector c;
    int status = 0;
    std::string error;
    // From /hop/10 to /hop/0 is exactly ten redirects, the most that are followed. /hop/11 below
    // needs one more and fails.
    ASSERT_TRUE(client.send(get(server.url("/hop/10")), status, &c.sink, error)) << error;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(c.body, "arrived");
    EXPECT_EQ(c.begun, std::vector<int>{200});  // the redirects' own statuses are not handed on
  }
  {
    int status = 0;
    std::string error;
    EXPECT_FALSE(client.send(get(server.url("/hop/11")), status, nullptr, error));
    EXPECT_TRUE(contains(error, "Maximum (10) redirects followed")) << error;
  }
}

TEST(HttpClient, RedirectToAnotherProtocolIsRefused) {
  BeastServer server([](net::Request&) {
    net::Response r;
    r.status = 302;
    r.set("Location", "file:///etc/passwd");
    return r;
  });
  HttpClient client;
  Collector c;
  int status = 0;
  std::string error;
  EXPECT_FALSE(client.send(get(server.url("/")), status, &c.sink, error));
  // The redirect has to fail as an error. If it were followed, the content of a local file would
  // reach the sink as the reply's body.
  EXPECT_TRUE(contains(error, "not supported or disabled")) << error;
  EXPECT_EQ(c.body, "");
}

TEST(HttpClient, ReusesConnectionsAndServesManyThreads) {
  // The server keeps each connection open and answers request after request on it.
  std::atomic<int> requests{0};
  RawServer server([&](tcp::socket& s) {
    // RawServer has already read the first request when the script starts, so the loop answers
    // before it reads. It ends when readRequest finds the connection closed.
    do {
      requests++;
      RawServer::write(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    } while (RawServer::readRequest(s));
  });
  // Declared after the server and so destroyed before it. The server's destructor joins workers
  // that wait in readRequest until their connection is closed.
  HttpClient client;
  for (int i = 0; i < 3; i++) {
    int status = 0;
    std::string error;
    ASSERT_TRUE(client.send(get(server.url("/")), status, nullptr, error)) << error;
  }
  EXPECT_EQ(server.connections(), 1);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        Collector c;
        int status = 0;
        std::string error;
        // The threads count successes in an atomic, and the checks are made on the main thread
        // after the joins.
        if (client.send(get(server.url("/")), status, &c.sink, error) && status == 200 && c.body == "ok") good++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 20);
  // 3 requests in a row plus 4 threads with 5 each make 23. A higher count would mean that a
  // request was sent twice.
  EXPECT_EQ(requests, 23);
  EXPECT_LE(server.connections(), 5);  // the first one, then at most one per thread
}

// The Range header goes out as given, and the final reply's Content-Range reaches the sink before
// `begin`, whatever its letter case; a reply without one (also after a redirect that had one) gives "".
TEST(HttpClient, SendsRangeAndReportsTheContentRange) {
  struct Case {
    const char* name;
    std::string head;  // the reply's status line and extra header fields
    int status;
    std::string contentRange;
  };
  const Case cases[] = {
      {"206", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n", 206, "bytes 5-9/10"},
      {"lower case, spaces", "HTTP/1.1 206 Partial Content\r\ncontent-range:   bytes 5-9/10  \r\n", 206, "bytes 5-9/10"},
      {"200 without one", "HTTP/1.1 200 OK\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](tcp::socket& s) {
      RawServer::write(s, c.head + "Content-Length: 5\r\n\r\n56789");
    });
    // The raw server reads the header itself; the range is checked through a Beast server below.
    HttpClient client;
    Collector col;
    // A value no case expects, so a begin that was not called differs from one that found an empty
    // Content-Range.
    std::string seenRange = "unset";
    // Replaces the Collector's own begin in order to read contentRange at the moment of the call.
    // It still has to fill begun, because the Collector's write expects one entry there.
    col.sink.begin = [&](int status) {
      col.begun.push_back(status);
      seenRange = col.sink.contentRange;
      return true;
    };
    int status = 0;
    std::string error;
    HttpRequest r = get(server.url("/game/blob/x"));
    r.headers.push_back({"Range", "bytes=5-"});
    ASSERT_TRUE(client.send(r, status, &col.sink, error)) << error;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(seenRange, c.contentRange);
    EXPECT_EQ(col.body, "56789");
  }
  std::string asked;
  BeastServer beast([&](net::Request& req) {
    asked = req.header("Range");
    net::Response r;
    r.body = "x";
    return r;
  });
  HttpClient client;
  HttpRequest r = get(beast.url("/game/blob/x"));
  r.headers.push_back({"Range", "bytes=123-"});
  int status = 0;
  std::string error;
  ASSERT_TRUE(client.send(r, status, nullptr, error)) << error;
  EXPECT_EQ(asked, "bytes=123-");
}

// A set cancel flag ends a request that waits for its reply, well before any stall limit would.
TEST(HttpClient, CancelEndsARequestThatWaits) {
  RawServer silent([](tcp::socket& s) { RawServer::waitForClose(s); });
  HttpClient client;
  std::atomic<bool> cancel{false};
  HttpRequest r = get(silent.url("/game/blob/x"));
  // The request holds only a pointer, so the flag has to outlive the call of send.
  r.cancel = &cancel;
  r.stallLimit = 10s;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  int status = 0;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT, because leaving the test before the join would destroy a running thread
  // object and end the whole process.
  EXPECT_FALSE(client.send(r, status, nullptr, error));
  canceller.join();
  EXPECT_EQ(error, "cancelled");
  // The flag is set after 200 ms and the stall limit is 10 s, so a return within 5 s can only come
  // from the cancel, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tavu::platform
