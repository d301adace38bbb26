#include "net/server.h"

// Boost 1.74's Asio needs <utility> before its own headers under g++ 12 in C++20.
#include <utility>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// What sessions and the handler pool share. The server stops the pool's threads before it lets go of the
// I/O context, so a late reply never touches a destroyed context.
struct Shared {
  Server::Handler handler;
  ServerOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;

  // The handler's reply; an exception becomes 500 "internal error".
  Response handle(Request& request) {
    try {
      return handler(request);
    } catch (...) {
      return textError(500, "internal error");
    }
  }

  void startPool() {
    int n = std::max(1, options.handlerThreads);
    for (int i = 0; i < n; i++) workers.emplace_back([this] { work(); });
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      queue.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }

  // Lets running handlers finish, drops queued ones, and joins the pool.
  void stopPool() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (auto& t : workers)
      if (t.joinable()) t.join();
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex);
    dropped.swap(queue);
  }
};

// A reply body that is either owned text or a view of memory that outlives the reply.
struct Reply {
  Response response;
  http::response<http::span_body<const char>> message;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), idle_(stream_.get_executor()), shared_(std::move(shared)),
        options_(shared_->options) {}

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
    readBody();
  }

  // The body in pieces, each within the stall limit.
  void readBody() {
    if (parser_->is_done()) return onBody({});
    stream_.expires_after(options_.bodyStallLimit);
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->onBody(ec);
      self->readBody();
    });
  }

  void onBody(beast::error_code ec) {
    stream_.expires_never();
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

    if (options_.runInline && options_.runInline(path_)) return write(shared_->handle(*req));
    // The handler runs on the pool; the reply is written back on this connection's strand.
    shared_->submit([self = shared_from_this(), req]() mutable {
      Response response = self->shared_->handle(*req);
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
  }

  void write(Response response) {
    // A status the protocol cannot carry is a handler's fault; the client gets 500, never a crash.
    if (response.status < 100 || response.status > 599) response = textError(500, "internal error");
    try {
      start(std::move(response));
    } catch (...) {
      reply_.reset();
      close();
    }
  }

  void start(Response response) {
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
    // An idle kept-alive connection waits up to the idle limit; the header time-out starts with the next
    // request's first byte.
    idle_.expires_after(options_.idleTimeout);
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->idle_.cancel();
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
  asio::steady_timer idle_;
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
  Impl(Handler h, ServerOptions o) : shared(std::make_shared<Shared>()), acceptor(io), backoff(io) {
    shared->handler = std::move(h);
    shared->options = std::move(o);
  }

  ~Impl() {
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    shared->stopPool();
  }

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
      if (!ec) {
        std::make_shared<Session>(std::move(s), shared)->run();
        return accept();
      }
      // Out of descriptors, say: try again after a pause instead of spinning on the same failure.
      backoff.expires_after(shared->options.acceptBackoff);
      backoff.async_wait([this](beast::error_code e) {
        if (!e && acceptor.is_open()) accept();
      });
    });
  }

  std::shared_ptr<Shared> shared;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer backoff;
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
  // Never inherited by a started program (which gets only the handles it is given in any case).
  if (!ec) SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(a.native_handle())), HANDLE_FLAG_INHERIT, 0);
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
  impl_->shared->startPool();
  impl_->accept();
  int n = std::max(1, impl_->shared->options.ioThreads);
  for (int i = 0; i < n; i++) impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
}

void Server::stop() { impl_.reset(); }

}  // namespace tavu::net
