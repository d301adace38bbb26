/*
 * Runs a blocking HTTP/1.1 server on a loopback port, with one thread that accepts and one thread
 * per connection. A connection thread reads a request, counts and logs it under its method and
 * path, asks the handler registered for that key and writes the reply, cut short, delayed or
 * stalled as the reply says. Test threads register handlers and read the counts through the same
 * mutex, so both may happen while requests run. Destruction raises a stop flag, wakes the blocked
 * calls and joins the threads before the shared state goes.
 */
#include "testing/fake_service.h"

#include <algorithm>
#include <utility>

#include <atomic>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/sha256.h"

namespace tavu::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr size_t kKeepBody = 16 << 20;

std::string lower(std::string s) {
  // Shifts ASCII letters only, so the result does not depend on the locale.
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

// `io` comes first so that it is destroyed last, after the acceptor and sockets that refer to it.
// The mutex guards the maps, the log and the two lists; `stopping` and `served` are atomic because
// they are used without it.
struct FakeService::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, Handler> handlers;
  std::map<std::string, int> counts;
  std::vector<FakeRequest> log;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;
  std::atomic<int64_t> served{0};

  // Reads one request, streaming its body through a hash. Gives false when the connection is done.
  bool readRequest(tcp::socket& sock, beast::flat_buffer& buf, FakeRequest& req, bool& keepAlive) {
    beast::error_code ec;
    http::request_parser<http::buffer_body> parser;
    // Replaces Beast's much smaller default limit with 1 TiB, so large uploads are not refused.
    parser.body_limit(uint64_t(1) << 40);
    http::read_header(sock, buf, parser, ec);
    if (ec) return false;
    auto& msg = parser.get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // A field name that occurs twice keeps its last value.
    for (const auto& f : msg) req.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    Sha256 hash;
    std::vector<char> chunk(64 * 1024);
    while (!parser.is_done()) {
      // The parser moves these two on as it fills the chunk, so they are set again on each turn.
      // Afterwards `size` is the room left: 65536 with 65000 left means 536 bytes arrived.
      msg.body().data = chunk.data();
      msg.body().size = chunk.size();
      http::read(sock, buf, parser, ec);
      // This only reports that the chunk is full, with more of the body to come.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
      size_t n = chunk.size() - msg.body().size;
      hash.update(chunk.data(), n);
      req.bodySize += int64_t(n);
      // Past the limit the hash and the size still cover the bytes that are not kept.
      if (req.body.size() + n <= kKeepBody) req.body.append(chunk.data(), n);
    }
    req.bodySha256 = hash.hexDigest();
    keepAlive = msg.keep_alive();
    return true;
  }

  void serve(std::shared_ptr<tcp::socket> sock) {
    // Lives across requests, because a read may already have taken in the start of the next one.
    beast::flat_buffer buf;
    while (!stopping) {
      FakeRequest req;
      bool keepAlive = false;
      if (!readRequest(*sock, buf, req, keepAlive)) return;
      // "GET" with "/a?x=1" gives "GET /a"; without a query, find gives npos and substr keeps the
      // whole target.
      std::string key = req.method + " " + req.target.substr(0, req.target.find('?'));
      Handler h;
      {
        // The handler is copied out and called after the lock is released, so a slow one holds up
        // no other connection and one that calls back into the service does not deadlock.
        std::lock_guard lock(mutex);
        counts[key]++;
        log.push_back(req);
        if (auto it = handlers.find(key); it != handlers.end()) h = it->second;
      }
      FakeReply reply;
      if (h) reply = h(req);
      else {
        reply.status = 404;
        reply.body = "not found";
      }
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      // A declared length may differ from the body on purpose; it goes out as given.
      int64_t length = reply.contentLength >= 0 ? reply.contentLength : int64_t(reply.body.size());
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                         "\r\nContent-Length: " + std::to_string(length) + "\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      head += "\r\n";
      beast::error_code ec;
      asio::write(*sock, asio::buffer(head), ec);
      if (ec) return;
      if (req.method == "HEAD") continue;
      std::string_view body = reply.body;
      if (reply.sendBytes >= 0) body = body.substr(0, size_t(reply.sendBytes));
      // Written in pieces, so that the count follows a client that goes away halfway.
      for (size_t at = 0; at < body.size() && !ec;) {
        size_t n = asio::write(*sock, asio::buffer(body.data() + at, std::min<size_t>(64 * 1024, body.size() - at)), ec);
        // Added even when the write failed, since `n` is what went out before the error.
        served += int64_t(n);
        at += n;
      }
      if (ec) return;
      if (reply.stallAfterSend) {
        while (!stopping) {
          // Silent until the client closes the connection.
          char c;
          sock->read_some(asio::buffer(&c, 1), ec);
          if (ec) return;
        }
        return;
      }
      // With 100 bytes declared and 40 sent, the client still waits for 60, so only a close can
      // end the reply.
      if (reply.dropAfterSend || !keepAlive || length != int64_t(body.size())) {
        sock->shutdown(tcp::socket::shutdown_both, ec);
        sock->close(ec);
        return;
      }
    }
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free one, which port() reads back from the acceptor.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The raw pointer stays valid because the destructor joins this thread before `impl_` is
  // released.
  impl_->acceptThread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      auto sock = std::make_shared<tcp::socket>(impl->io);
      beast::error_code ec;
      impl->acceptor.accept(*sock, ec);
      if (ec || impl->stopping) return;
      // The head and the body go out in separate writes: without this, the client's delayed
      // acknowledgement holds every small reply back for 40 ms.
      sock->set_option(tcp::no_delay(true), ec);
      std::lock_guard lock(impl->mutex);
      impl->sockets.push_back(sock);
      impl->connections.emplace_back([impl, sock] { impl->serve(sock); });
    }
  });
}

FakeService::~FakeService() {
  // Must be set before the wake-up connection below, or the accept loop would serve it and block
  // again.
  impl_->stopping = true;
  beast::error_code ec;
  // Wake the accept call, then every connection.
  {
    tcp::socket s(impl_->io);
    s.connect(impl_->acceptor.local_endpoint(), ec);
  }
  // From here on no connection can be added, so the lists are final.
  impl_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->sockets) {
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Joined outside the lock, since a connection thread may need the mutex to finish its request.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
}

uint16_t FakeService::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeService::on(const std::string& methodPath, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[methodPath] = std::move(handler);
}

void FakeService::sequence(const std::string& methodPath, std::vector<FakeReply> replies) {
  // Handlers run without the service's mutex, so the position needs its own lock when several
  // connections ask at once.
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  auto list = std::make_shared<std::vector<FakeReply>>(std::move(replies));
  on(methodPath, [state, list](const FakeRequest&) {
    std::lock_guard lock(state->first);
    // Three replies are given as 0, 1, 2, 2 and so on; the list must hold at least one.
    size_t i = std::min(state->second++, list->size() - 1);
    return (*list)[i];
  });
}

FakeReply blobReply(const FakeRequest& request, const std::string& content) {
  auto it = request.headers.find("range");
  const std::string prefix = "bytes=";
  if (it == request.headers.end() || it->second.rfind(prefix, 0) != 0) return FakeReply{200, content};
  const std::string spec = it->second.substr(prefix.size());
  const size_t dash = spec.find('-');
  // Forms such as "-5" or "0-1,4-5" are not supported and get the whole content, as if no range
  // was asked for.
  if (dash == std::string::npos || dash == 0 || spec.find_first_not_of("0123456789-") != std::string::npos ||
      spec.find('-', dash + 1) != std::string::npos)
    return FakeReply{200, content};
  const int64_t size = int64_t(content.size());
  const int64_t from = std::stoll(spec.substr(0, dash));
  int64_t to = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : size - 1;
  if (to < from) return FakeReply{200, content};
  FakeReply r;
  if (from >= size) {
    r.status = 416;
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return r;
  }
  // For 10 bytes, "4-20" ends at 9 and gives 6 bytes, since both ends are included, with "bytes
  // 4-9/10".
  to = std::min(to, size - 1);
  r.status = 206;
  r.body = content.substr(size_t(from), size_t(to - from + 1));
  r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                            std::to_string(size)});
  return r;
}

void FakeService::serveBlobs(const std::vector<std::string>& contents) {
  for (const auto& c : contents) {
    std::string path = "/game/blob/" + sha256Hex(c);
    // The handlers hold their own copies, so the caller's vector may go away.
    on("GET " + path, [c](const FakeRequest& r) { return blobReply(r, c); });
    on("HEAD " + path, [c](const FakeRequest&) { return FakeReply{200, c}; });
  }
}

int64_t FakeService::bytesServed() const { return impl_->served; }

int FakeService::count(const std::string& methodPath) const {
  std::lock_guard lock(impl_->mutex);
  // Looked up with find, so asking about a path never requested adds no entry.
  auto it = impl_->counts.find(methodPath);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace tavu::testing
