// The loopback server under the launcher: slow and broken clients, body limits, long handlers and
// kept-alive connections, over real sockets.
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/test_host.h"

namespace tavu {
namespace {

using namespace hosttest;

Timings shortHeaderTimeout() {
  Timings t;
  t.headerTimeout = Millis(300);
  return t;
}

TEST(Server, SlowHeaderDoesNotBlockOthersAndIsDropped) {
  Timings t;
  t.headerTimeout = Millis(1500);
  Host h(t);
  Conn slow(h.port());
  ASSERT_TRUE(slow.connected());
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\nX-Slow: "));

  // Others are served while that header is unfinished, and the slow one is still connected after them.
  for (int i = 0; i < 3; i++) EXPECT_EQ(get(h.port(), "/api/state").status, 200);
  EXPECT_EQ(slow.read(10ms), "");
  EXPECT_FALSE(slow.closed());

  // The slow one is disconnected once the header time-out has passed, without a reply.
  std::string got = slow.read(5s);
  auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_TRUE(slow.closed());
  EXPECT_EQ(got, "");
  EXPECT_GE(waited, 1500ms);
}

TEST(Server, SilentConnectionIsDroppedAfterTheHeaderTimeOut) {
  Host h(shortHeaderTimeout());
  Conn silent(h.port());
  ASSERT_TRUE(silent.connected());
  silent.read(5s);
  EXPECT_TRUE(silent.closed());
}

TEST(Server, IdleKeptAliveConnectionOutlivesTheHeaderTimeOut) {
  Host h(shortHeaderTimeout());
  Conn c(h.port());
  Call call{"GET", "/api/state"};
  call.close = false;
  ASSERT_TRUE(c.send(requestText(h.port(), call)));
  Reply first = parseReply(c.read(5s, wholeReply));
  EXPECT_EQ(first.status, 200);
  // Idle well past the header time-out: the connection stays open for the next request.
  std::this_thread::sleep_for(900ms);
  call.close = true;
  ASSERT_TRUE(c.send(requestText(h.port(), call)));
  Reply second = parseReply(c.read(5s));
  EXPECT_EQ(second.status, 200);
  EXPECT_TRUE(c.closed());
}

TEST(Server, IdleAndStalledConnectionsAreClosed) {
  Timings t = shortHeaderTimeout();
  t.idleTimeout = Millis(400);
  t.bodyStallLimit = Millis(400);
  Host h(t);
  // Kept alive after a reply, then idle past the idle limit: closed without a word.
  Conn idle(h.port());
  Call call{"GET", "/api/state"};
  call.close = false;
  ASSERT_TRUE(idle.send(requestText(h.port(), call)));
  EXPECT_EQ(parseReply(idle.read(5s, wholeReply)).status, 200);
  auto since = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.read(5s), "");
  EXPECT_TRUE(idle.closed());
  EXPECT_GE(std::chrono::steady_clock::now() - since, 350ms);

  // A body that stops arriving: closed, and its handler never runs.
  Conn stalled(h.port());
  ASSERT_TRUE(stalled.send("POST /api/auth-token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"tok"));
  EXPECT_EQ(stalled.read(5s), "");
  EXPECT_TRUE(stalled.closed());
  EXPECT_EQ(get(h.port(), "/api/state").status, 200);
}

// Out of descriptors, a failed accept must not spin: the server waits a moment before the next try, and
// serves again once descriptors are free. Run in a child process, whose descriptor limit can be lowered.
TEST(ServerDeath, OutOfDescriptorsTheAcceptLoopBacksOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    Host h;
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
    // Connections until no descriptor is left; the kernel queues them, the server cannot accept them.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 200; i++) {
      auto c = std::make_unique<Conn>(h.port());
      if (!c->connected()) break;
      conns.push_back(std::move(c));
    }
    std::this_thread::sleep_for(200ms);
    rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    ::getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
      return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    double used = cpu(after) - cpu(before);
    if (used > 0.3) {
      std::fprintf(stderr, "the accept loop used %.2f s of CPU in 1 s\n", used);
      std::_Exit(1);
    }
    // Descriptors free again: the state answers.
    conns.clear();
    if (get(h.port(), "/api/state").status != 200) std::_Exit(2);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(Server, AReplyWithAnImpossibleStatusIs500AndServingGoesOn) {
  Host h({}, "http://127.0.0.1:8787", [](net::Request& r) -> std::optional<net::Response> {
    if (r.path != "/test/odd") return std::nullopt;
    return net::textError(99999, "odd");
  });
  EXPECT_EQ(get(h.port(), "/test/odd").status, 500);
  EXPECT_EQ(get(h.port(), "/api/state").status, 200);
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  Host h(shortHeaderTimeout());
  Conn c(h.port());
  Call a{"GET", "/__alive"};
  a.close = false;
  Call b{"GET", "/api/nope"};
  ASSERT_TRUE(c.send(requestText(h.port(), a) + requestText(h.port(), b)));
  std::string raw = c.read(5s);
  ASSERT_EQ(raw.rfind("HTTP/1.1 204", 0), 0u) << raw;
  auto second = raw.find("HTTP/1.1 404");
  ASSERT_NE(second, std::string::npos) << raw;
  EXPECT_EQ(parseReply(raw.substr(second)).body, "404 page not found\n");
}

// A route of the test's own that reports what its handler was given.
std::optional<net::Response> echoBody(net::Request& r) {
  if (r.path != "/test/body") return std::nullopt;
  net::Response res;
  res.body = std::to_string(r.body.size()) + (r.bodyTooLarge ? " too large" : " whole");
  return res;
}

TEST(Server, BodyIsCutAtTheRouteLimit) {
  Host h({}, "http://127.0.0.1:8787", echoBody, [](const std::string& path) -> std::optional<size_t> {
    if (path == "/test/body") return 16;
    return std::nullopt;
  });
  struct Case {
    size_t size;
    std::string reply;
  };
  for (const Case& c : {Case{0, "0 whole"}, Case{15, "15 whole"}, Case{16, "16 whole"}, Case{17, "16 too large"},
                        Case{5000, "16 too large"}}) {
    Call call{"POST", "/test/body"};
    call.body = std::string(c.size, 'x');
    Reply r = request(h.port(), call);
    EXPECT_EQ(r.body, c.reply) << c.size;
  }
}

// A sign-in made pending without opening a browser; gives its nonce.
std::string markPending(Host& h) { return h.launcher().signin.begin(); }

TEST(Server, SignInAnswerIsReadUpTo4096Bytes) {
  Host h;
  // A complete answer within the first 4096 bytes is read even when more follows…
  std::string nonce = markPending(h);
  Reply r = postJSON(h.port(), "/api/auth-token", R"({"token":"abc","nonce":")" + nonce + "\"}" + std::string(6000, ' '));
  EXPECT_EQ(r.status, 204);
  // …while one cut off by the limit does not decode.
  markPending(h);
  r = postJSON(h.port(), "/api/auth-token", R"({"error":")" + std::string(4100, 'e') + "\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "bad\n");
}

TEST(Server, HugeDeclaredBodyIsRefusedWithoutReadingIt) {
  Host h;
  markPending(h);
  Conn c(h.port());
  ASSERT_TRUE(c.send("POST /api/auth-token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                     "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{\"token\":\"abc\"}"));
  Reply r = parseReply(c.read(5s));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "bad\n");
  EXPECT_TRUE(c.closed());
}

TEST(Server, LongHandlerDoesNotHoldUpOthers) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  Host h({}, "http://127.0.0.1:8787", [&](net::Request& r) -> std::optional<net::Response> {
    if (r.path != "/test/block") return std::nullopt;
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return net::noContent();
  });
  auto blocked = std::async(std::launch::async, [&] { return get(h.port(), "/test/block"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
  }
  // While that handler runs, the state endpoint and the ping answer.
  for (int i = 0; i < 3; i++) EXPECT_EQ(get(h.port(), "/api/state").status, 200);
  EXPECT_EQ(get(h.port(), "/__alive").status, 204);
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(blocked.get().status, 204);
}

TEST(Server, MalformedRequestsDoNotStopServing) {
  Host h(shortHeaderTimeout());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(h.port()) + "\r\n";
  const std::string junk[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET /api/state HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n",
      "GET /api/state HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "POST /api/state HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /api/state HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
      std::string("\0\xff\xfe\r\n\r\n", 7),
      "GET /%zz HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
  };
  for (const auto& bytes : junk) {
    Conn c(h.port());
    ASSERT_TRUE(c.connected());
    c.send(bytes);
    std::string got = c.read(3s);
    // Either a reply or a closed connection; never a crash.
    if (!got.empty()) { EXPECT_EQ(got.rfind("HTTP/1.1 ", 0), 0u) << got; }
    EXPECT_EQ(get(h.port(), "/api/state").status, 200);
  }
}

}  // namespace
}  // namespace tavu
