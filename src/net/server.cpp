#include "net/server.h"

// Boost 1.74's Asio needs <utility> before its own headers under g++ 12 in C++20.
#include <utility>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tavu::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kOverLimitSlack = 1 << 20;

// What sessions and their handler threads share. The server waits for running handler threads before it
// lets go of the I/O context, so a late reply never touches a destroyed context.
struct Shared {
  Server::Handler handler;
  ServerOptions options;
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

// A reply body that is either owned text or a view of memory that outlives the reply.
struct Reply {
  Response response;
  http::response<http::span_body<const char>> message;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)), options_(shared_->options) {}

  void run() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); }); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The route's body limit is applied once the path is known (onHeader); until then no declared length
    // may fail the header itself.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(options_.headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return close();
    stream_.expires_never();
    auto& msg = parser_->get();
    std::string target(msg.target());
    std::string rawPath = target.substr(0, target.find('?'));
    std::string path;
    if (!percentDecode(rawPath, path)) path = rawPath;
    size_t limit = options_.bodyLimit ? options_.bodyLimit(path) : 64 * 1024;
    // A body somewhat over the limit is read and cut, so a handler sees its first `limit` bytes as a
    // limited reader would give them; a much larger one is not read at all.
    limit_ = limit;
    path_ = std::move(path);
    if (auto declared = parser_->content_length(); declared && *declared > limit + kOverLimitSlack)
      return onBody(http::error::body_limit);
    parser_->body_limit(limit + kOverLimitSlack);
    if (parser_->is_done()) return onBody({});
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    bool tooLarge = ec == http::error::body_limit;
    if (ec && !tooLarge) return close();
    auto& msg = parser_->get();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->path = path_;
    if (auto q = req->target.find('?'); q != std::string::npos) req->rawQuery = req->target.substr(q + 1);
    for (const auto& f : msg) req->headers.push_back({std::string(f.name_string()), std::string(f.value())});
    if (tooLarge) {
      req->bodyTooLarge = true;
    } else {
      req->body = std::move(msg.body());
      if (req->body.size() > limit_) {
        req->body.resize(limit_);
        req->bodyTooLarge = true;
      }
    }
    keepAlive_ = !tooLarge && msg.keep_alive();
    version_ = msg.version();
    isHead_ = msg.method() == http::verb::head;

    // The handler runs on a thread of its own; the reply is written back on this connection's strand.
    {
      std::lock_guard lock(shared_->mutex);
      shared_->running++;
    }
    std::thread([self = shared_from_this(), req]() mutable {
      Response response;
      try {
        response = self->shared_->handler(*req);
      } catch (const std::exception&) {
        response = textError(500, "internal error");
      }
      auto shared = self->shared_;
      asio::post(self->stream_.get_executor(),
                 [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
      self.reset();  // before the count drops: the session may not outlive the I/O context
      std::lock_guard lock(shared->mutex);
      if (--shared->running == 0) shared->idle.notify_all();
    }).detach();
  }

  void write(Response response) {
    reply_ = std::make_unique<Reply>();
    reply_->response = std::move(response);
    auto& res = reply_->message;
    res.version(version_);
    res.result(static_cast<unsigned>(reply_->response.status));
    for (const auto& h : reply_->response.headers) res.insert(h.name, h.value);
    std::string_view body = reply_->response.content();
    bool bodyless = reply_->response.status == 204 || reply_->response.status == 304 ||
                    (reply_->response.status >= 100 && reply_->response.status < 200);
    if (!bodyless) {
      if (isHead_) {
        res.content_length(body.size());
      } else {
        res.body() = http::span_body<const char>::value_type(body.data(), body.size());
        res.prepare_payload();
      }
    }
    res.keep_alive(keepAlive_);
    if (isHead_) {
      auto sr = std::make_shared<http::response_serializer<http::span_body<const char>>>(res);
      http::async_write_header(stream_, *sr, [self = shared_from_this(), sr](beast::error_code ec, size_t) {
        self->afterWrite(ec);
      });
      return;
    }
    http::async_write(stream_, res,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->afterWrite(ec); });
  }

  void afterWrite(beast::error_code ec) {
    reply_.reset();
    if (ec || !keepAlive_) return close();
    if (buffer_.size() > 0) return readHeader();  // the next request has already begun
    // An idle kept-alive connection waits without a time limit; the header time-out starts with the next
    // request's first byte.
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      self->readHeader();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<Reply> reply_;
  std::string path_;
  size_t limit_ = 0;
  std::shared_ptr<Shared> shared_;
  const ServerOptions& options_;
  bool keepAlive_ = false;
  bool isHead_ = false;
  unsigned version_ = 11;
};

}  // namespace

struct Server::Impl {
  Impl(Handler h, ServerOptions o) : shared(std::make_shared<Shared>()), acceptor(io) {
    shared->handler = std::move(h);
    shared->options = std::move(o);
  }

  ~Impl() {
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    std::unique_lock lock(shared->mutex);
    shared->idle.wait(lock, [&] { return shared->running == 0; });
  }

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Session>(std::move(s), shared)->run();
      if (acceptor.is_open()) accept();
    });
  }

  std::shared_ptr<Shared> shared;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  std::atomic<bool> started{false};
};

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() { stop(); }

bool Server::listen(const std::string& address, uint16_t port, std::string& error) {
  if (!impl_) {
    error = "server stopped";
    return false;
  }
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  tcp::endpoint ep(addr, port);
  tcp::acceptor a(impl_->io);
  a.open(ep.protocol(), ec);
#ifdef _WIN32
  // Windows would let a second listener share the port without this.
  if (!ec) a.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  // Lets a restarted launcher take its port back while old connections linger in TIME_WAIT.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  impl_->acceptor = std::move(a);
  return true;
}

uint16_t Server::port() const {
  if (!impl_) return 0;
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::start() {
  if (!impl_ || impl_->started.exchange(true)) return;
  impl_->accept();
  int n = std::max(1, impl_->shared->options.ioThreads);
  for (int i = 0; i < n; i++) impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
}

void Server::stop() { impl_.reset(); }

}  // namespace tavu::net
