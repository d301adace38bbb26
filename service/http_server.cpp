// The only translation unit of the service that includes Beast: it compiles slowly.
#include <utility>  // before any Asio header (Boost 1.74 with g++ 12 in C++20)

#include "http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "crypto.h"

namespace tavu::svc {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A response body that sends part of an open file (`offset`, `length`), read with pread in
// 64 KiB pieces: nothing more than one piece is ever in memory, whatever the file's size.
struct FilePartBody {
  struct value_type {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    value_type() = default;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    value_type(value_type&& o) noexcept : fd(o.fd), offset(o.offset), length(o.length) {
      o.fd = -1;
    }
    value_type& operator=(value_type&& o) noexcept {
      std::swap(fd, o.fd);
      offset = o.offset;
      length = o.length;
      return *this;
    }
    ~value_type() {
      if (fd >= 0) ::close(fd);
    }
  };

  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& b)
        : body_(b), pos_(b.offset), remain_(b.length) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      std::size_t want = remain_ < buf_.size() ? static_cast<std::size_t>(remain_) : buf_.size();
      ssize_t n;
      do {
        n = ::pread(body_.fd, buf_.data(), want, static_cast<off_t>(pos_));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        ec = beast::error_code(errno, boost::system::system_category());
        return boost::none;
      }
      if (n == 0) {  // the file became shorter than its announced length
        ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        return boost::none;
      }
      pos_ += static_cast<std::uint64_t>(n);
      remain_ -= static_cast<std::uint64_t>(n);
      return {{net::const_buffer(buf_.data(), static_cast<std::size_t>(n)), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t pos_;
    std::uint64_t remain_;
    std::array<char, 64 * 1024> buf_;
  };
};

// A request body type that appends every received byte to an open file and feeds a SHA-256.
// The session owns the file descriptor and the hash; the body only refers to them.
struct HashFileBody {
  struct value_type {
    int fd = -1;
    Sha256* hash = nullptr;
    std::uint64_t size = 0;
    // The errno of a failed write. The rest of the body is then read and dropped, so that the
    // client still receives the reply.
    int error = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t used = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
           ++it) {
        net::const_buffer b = *it;
        const char* p = static_cast<const char*>(b.data());
        std::size_t left = b.size();
        if (body_.error != 0) {
          used += left;
          continue;
        }
        while (left > 0) {
          ssize_t n = ::write(body_.fd, p, left);
          if (n < 0) {
            if (errno == EINTR) continue;
            body_.error = errno;
            used += left;
            break;
          }
          body_.hash->update(p, static_cast<std::size_t>(n));
          body_.size += static_cast<std::uint64_t>(n);
          used += static_cast<std::size_t>(n);
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      ec = {};
      return used;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

std::string lower(beast::string_view s) {
  std::string out(s.data(), s.size());
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isHttpParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

class Session;

// Lets a reply delivered late (HttpResponse::deferred) reach its connection only while the
// server's I/O still runs.
struct DeliveryGate {
  std::mutex mu;
  bool open = true;
};

struct Shared {
  HttpServerOptions options;
  HttpHandlers handlers;
  net::thread_pool workers;
  std::shared_ptr<DeliveryGate> gate = std::make_shared<DeliveryGate>();

  // Open connections, and those waiting for a request head, longest waiting first.
  std::mutex mu;
  int open = 0;
  std::list<std::weak_ptr<Session>> idle;
  // Called (without `mu` held) when a connection has ended.
  std::function<void()> onEnded;

  Shared(const HttpServerOptions& o, HttpHandlers h)
      : options(o), handlers(std::move(h)), workers(static_cast<std::size_t>(o.workerThreads)) {}

  HttpResponse failure(int status) {
    try {
      if (handlers.failure) return handlers.failure(status);
    } catch (...) {
    }
    HttpResponse r;
    r.status = status;
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "error";
    return r;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Counted among the open connections from here until the destructor.
  Session(tcp::socket&& socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    std::lock_guard<std::mutex> lock(shared_.mu);
    ++shared_.open;
  }

  ~Session() {
    dropTemp();
    {
      std::lock_guard<std::mutex> lock(shared_.mu);
      if (idle_) shared_.idle.erase(idleAt_);
      --shared_.open;
    }
    if (shared_.onEnded) shared_.onEnded();
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHead(); });
  }

  // Closes the connection while it waits for a request (from any thread). Called with
  // `shared_.mu` held, on the session that was just taken off the idle list.
  void evictLocked() {
    idle_ = false;
    evicted_ = true;
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  void markIdle() {
    std::lock_guard<std::mutex> lock(shared_.mu);
    if (idle_ || evicted_) return;
    idleAt_ = shared_.idle.insert(shared_.idle.end(), weak_from_this());
    idle_ = true;
  }

  // False when the connection has been chosen for closing meanwhile.
  bool markBusy() {
    std::lock_guard<std::mutex> lock(shared_.mu);
    if (evicted_) return false;
    if (idle_) shared_.idle.erase(idleAt_);
    idle_ = false;
    return true;
  }

  void readHead() {
    markIdle();
    mem_.reset();
    file_.reset();
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(shared_.options.headerLimit));
    // The body's limit depends on the route; it is applied once the head has been read. (Not
    // boost::none: Boost 1.74 compares a Content-Length with a disabled limit as exceeding it.)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    req_ = HttpRequest{};
    stream_.expires_after(std::chrono::seconds(shared_.options.headerSeconds));
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHead(ec);
                            });
  }

  void onHead(beast::error_code ec) {
    if (!markBusy()) return closeNow();
    if (ec) {
      if (isHttpParseError(ec)) return respondAndClose(shared_.failure(400));
      return closeNow();
    }
    auto& h = head_->get();
    req_.method = std::string(h.method_string());
    req_.target = std::string(h.target());
    auto q = req_.target.find('?');
    req_.path = req_.target.substr(0, q);
    if (q != std::string::npos) req_.query = req_.target.substr(q + 1);
    for (const auto& f : h) req_.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
    beast::error_code pec;
    auto ep = stream_.socket().remote_endpoint(pec);
    if (!pec) req_.peer = ep.address().to_string();
    keepAlive_ = h.keep_alive();

    BodyPlan plan;
    try {
      plan = shared_.handlers.plan(req_);
    } catch (...) {
      return respondAndClose(shared_.failure(500));
    }
    // A declared length is checked here, before any body byte; a chunked body is checked by
    // the parser chunk by chunk against the limit set below.
    bodyFailure_ = std::move(plan.failure);
    if (plan.kind != BodyPlan::Kind::Refuse) {
      auto declared = head_->content_length();
      if (declared && *declared > plan.limit) return respondAndClose(bodyFailed(413));
    }
    switch (plan.kind) {
      case BodyPlan::Kind::Refuse:
        return respondAndClose(std::move(plan.refusal));
      case BodyPlan::Kind::Memory:
        mem_.emplace(std::move(*head_));
        mem_->body_limit(plan.limit);
        return continueThenRead(*mem_);
      case BodyPlan::Kind::File: {
        if (!openTemp(plan.tempDir)) return respondAndClose(shared_.failure(500));
        file_.emplace(std::move(*head_));
        file_->body_limit(plan.limit);
        auto& body = file_->get().body();
        body.fd = tempFd_;
        body.hash = hash_.get();
        // Reads are as large as the buffer's free room: without this a streamed body arrives in
        // 512-byte pieces, one system call and one timer reset each.
        buffer_.reserve(256 * 1024);
        return continueThenRead(*file_);
      }
    }
  }

  HttpResponse bodyFailed(int status) {
    if (bodyFailure_) return bodyFailure_(status);
    return shared_.failure(status);
  }

  bool openTemp(const std::string& dir) {
    dropTemp();
    tempPath_ = dir + "/upload-" + randomHex(16) + ".part";
    tempFd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tempFd_ < 0) {
      tempPath_.clear();
      return false;
    }
    hash_ = std::make_unique<Sha256>();
    return true;
  }

  void closeTempFd() {
    if (tempFd_ >= 0) ::close(tempFd_);
    tempFd_ = -1;
  }

  void dropTemp() {
    closeTempFd();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }

  // Answers "Expect: 100-continue" once the body is wanted, then reads it.
  template <class Parser>
  void continueThenRead(Parser& parser) {
    if (parser.is_done() || lower(parser.get()[http::field::expect]) != "100-continue")
      return readBody(parser);
    auto msg = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    stream_.expires_after(std::chrono::seconds(shared_.options.idleSeconds));
    http::async_write(stream_, *msg,
                      [self = shared_from_this(), msg, &parser](beast::error_code ec, std::size_t) {
                        if (ec) return self->closeNow();
                        self->readBody(parser);
                      });
  }

  template <class Parser>
  void readBody(Parser& parser) {
    if (parser.is_done()) return onRequest();
    stream_.expires_after(std::chrono::seconds(shared_.options.idleSeconds));
    http::async_read_some(stream_, buffer_, parser,
                          [self = shared_from_this(), &parser](beast::error_code ec, std::size_t) {
                            if (ec == http::error::body_limit)
                              return self->respondAndClose(self->bodyFailed(413));
                            if (ec) {
                              if (isHttpParseError(ec))
                                return self->respondAndClose(self->bodyFailed(400));
                              return self->closeNow();
                            }
                            self->readBody(parser);
                          });
  }

  void onRequest() {
    if (mem_) req_.body = std::move(mem_->get().body());
    if (file_ && file_->get().body().error != 0) {
      std::fprintf(stderr, "tavu-service: writing an upload to %s: %s\n", tempPath_.c_str(),
                   std::strerror(file_->get().body().error));
      dropTemp();
      return respond(shared_.failure(507));
    }
    if (file_) {
      closeTempFd();
      Upload up;
      up.path = tempPath_;
      up.size = file_->get().body().size;
      up.sha256 = hash_->hexDigest();
      req_.upload = std::move(up);
    }
    net::post(shared_.workers, [self = shared_from_this()] {
      HttpResponse res;
      try {
        res = self->shared_.handlers.handle(self->req_);
      } catch (...) {
        res = self->shared_.failure(500);
      }
      if (!res.deferred) return self->deliver(std::move(res));
      auto later = std::move(res.deferred);
      auto gate = self->shared_.gate;
      auto once = std::make_shared<std::once_flag>();
      Deliver done = [self, gate, once](HttpResponse r) {
        std::call_once(*once, [&] {
          std::lock_guard<std::mutex> lock(gate->mu);
          if (gate->open) self->deliver(std::move(r));
        });
      };
      try {
        later(done);
      } catch (...) {
        done(self->shared_.failure(500));
      }
    });
  }

  // Sends a finished reply from any thread.
  void deliver(HttpResponse res) {
    res.deferred = nullptr;
    net::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      self->dropTemp();  // whatever the handler did not move away is not kept
      self->respond(std::move(res));
    });
  }

  void respondAndClose(HttpResponse res) {
    keepAlive_ = false;
    res.close = true;
    respond(std::move(res));
  }

  template <class Message>
  void fillHead(Message& m, const HttpResponse& res) {
    m.version(11);
    m.result(static_cast<unsigned>(res.status));
    for (const auto& [k, v] : res.headers) m.set(k, v);
    m.keep_alive(keepAlive_ && !res.close);
  }

  void respond(HttpResponse res) {
    bool head = req_.method == "HEAD";
    if (!res.file.empty()) {
      FilePartBody::value_type body;
      body.fd = ::open(res.file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (body.fd < 0 || ::fstat(body.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return respond(shared_.failure(404));
      auto size = static_cast<std::uint64_t>(st.st_size);
      if (res.fileOffset > size || (res.fileLength && *res.fileLength > size - res.fileOffset))
        return respond(shared_.failure(500));
      body.offset = res.fileOffset;
      body.length = res.fileLength ? *res.fileLength : size - res.fileOffset;
      if (head) {
        auto m = std::make_shared<http::response<http::empty_body>>();
        fillHead(*m, res);
        m->set(http::field::content_length, std::to_string(body.length));
        return send(m);
      }
      auto m = std::make_shared<http::response<FilePartBody>>();
      fillHead(*m, res);
      m->body() = std::move(body);
      m->prepare_payload();
      return send(m);
    }
    if (head || res.status == 204 || res.status == 304) {
      auto m = std::make_shared<http::response<http::empty_body>>();
      fillHead(*m, res);
      // A HEAD reply states the length a GET would have; 204 and 304 carry no length at all.
      if (head && res.status != 204 && res.status != 304)
        m->set(http::field::content_length, std::to_string(res.body.size()));
      return send(m);
    }
    auto m = std::make_shared<http::response<http::string_body>>();
    fillHead(*m, res);
    m->body() = std::move(res.body);
    m->prepare_payload();
    send(m);
  }

  template <class Body>
  void send(std::shared_ptr<http::response<Body>> msg) {
    auto sr = std::make_shared<http::response_serializer<Body>>(*msg);
    writeSome(std::move(msg), std::move(sr));
  }

  // Writes in pieces so that the idle limit applies to each piece, not to the whole reply.
  template <class Body>
  void writeSome(std::shared_ptr<http::response<Body>> msg,
                 std::shared_ptr<http::response_serializer<Body>> sr) {
    stream_.expires_after(std::chrono::seconds(shared_.options.idleSeconds));
    http::async_write_some(
        stream_, *sr, [self = shared_from_this(), msg, sr](beast::error_code ec, std::size_t) {
          if (ec) return self->closeNow();
          if (!sr->is_done()) return self->writeSome(msg, sr);
          if (msg->keep_alive()) return self->readHead();
          self->lingerClose();
        });
  }

  // Ends the connection after a reply while the peer may still be sending a body it was not
  // asked for: closing with unread data would reset the connection, and the peer could lose
  // the reply. So stop sending, read and drop what still arrives (2 s and 8 MiB at most), close.
  void lingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    dropTemp();
    drained_ = 0;
    drain();
  }

  void drain() {
    stream_.expires_after(std::chrono::seconds(2));
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (8u << 20)) return self->stream_.close();
                              self->drain();
                            });
  }

  void closeNow() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
    dropTemp();
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> mem_;
  std::optional<http::request_parser<HashFileBody>> file_;
  HttpRequest req_;
  bool keepAlive_ = false;
  std::string tempPath_;
  int tempFd_ = -1;
  std::function<HttpResponse(int)> bodyFailure_;  // the request's own reply for body failures
  std::unique_ptr<Sha256> hash_;
  std::array<char, 16 * 1024> scratch_;
  std::size_t drained_ = 0;
  // Guarded by shared_.mu: whether the session is on the idle list (and where), and whether it
  // has been taken off it to be closed.
  bool idle_ = false;
  bool evicted_ = false;
  std::list<std::weak_ptr<Session>>::iterator idleAt_;
};

class BeastServer final : public HttpServer {
 public:
  BeastServer(const HttpServerOptions& options, HttpHandlers handlers)
      : shared_(options, std::move(handlers)),
        acceptStrand_(net::make_strand(ioc_)),
        acceptor_(acceptStrand_),
        backoff_(acceptStrand_) {
    shared_.onEnded = [this] {
      if (!stopped_) net::post(acceptStrand_, [this] { maybeAccept(); });
    };
  }

  ~BeastServer() override {
    stop();
    shared_.onEnded = nullptr;  // connections that end from here on need no accept
  }

  bool listen(std::string* error) {
    beast::error_code ec;
    auto addr = net::ip::make_address(shared_.options.host, ec);
    if (ec) {
      *error = "bad listen address " + shared_.options.host;
      return false;
    }
    tcp::endpoint ep(addr, shared_.options.port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = "cannot listen on " + shared_.options.host + ":" +
               std::to_string(shared_.options.port) + ": " + ec.message();
      return false;
    }
    port_ = acceptor_.local_endpoint().port();
    net::post(acceptStrand_, [this] { maybeAccept(); });
    for (int i = 0; i < std::max(1, shared_.options.ioThreads); ++i)
      threads_.emplace_back([this] { ioc_.run(); });
    return true;
  }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    if (stopped_.exchange(true)) return;
    net::post(acceptStrand_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      backoff_.cancel();
    });
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    shared_.workers.join();
    std::lock_guard<std::mutex> lock(shared_.gate->mu);
    shared_.gate->open = false;
  }

 private:
  // On the accept strand: accepts one more connection when there is room; when full, closes the
  // connection that has waited idle longest, and accepts once it has ended. Every end of a
  // connection and every accept comes back here.
  void maybeAccept() {
    if (stopped_ || accepting_ || waiting_ || !acceptor_.is_open()) return;
    std::shared_ptr<Session> victim;  // released after the lock: a session's end takes it too
    {
      std::lock_guard<std::mutex> lock(shared_.mu);
      if (shared_.open >= shared_.options.maxConnections) {
        // An entry whose session is ending is left for that session's destructor to remove.
        for (auto it = shared_.idle.begin(); it != shared_.idle.end(); ++it) {
          if ((victim = it->lock())) {
            shared_.idle.erase(it);
            victim->evictLocked();
            break;
          }
        }
        return;  // the next end of a connection calls again
      }
    }
    accepting_ = true;
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      accepting_ = false;
      if (stopped_ || ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, say: retrying at once would spin. Wait, longer each time.
        if (delay_ == std::chrono::milliseconds(0) || delay_ >= std::chrono::milliseconds(1000))
          std::fprintf(stderr, "tavu-service: accepting a connection: %s\n", ec.message().c_str());
        delay_ = std::min<std::chrono::milliseconds>(
            std::max<std::chrono::milliseconds>(delay_ * 2, std::chrono::milliseconds(10)),
            std::chrono::milliseconds(1000));
        waiting_ = true;
        backoff_.expires_after(delay_);
        backoff_.async_wait([this](beast::error_code) {
          waiting_ = false;
          maybeAccept();
        });
        return;
      }
      delay_ = std::chrono::milliseconds(0);
      beast::error_code nec;
      s.set_option(tcp::no_delay(true), nec);
      std::make_shared<Session>(std::move(s), shared_)->run();
      maybeAccept();
    });
  }

  Shared shared_;
  net::io_context ioc_;
  net::strand<net::io_context::executor_type> acceptStrand_;
  tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  // On the accept strand only.
  bool accepting_ = false;
  bool waiting_ = false;
  std::chrono::milliseconds delay_{0};
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
  std::uint16_t port_ = 0;
};

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const HttpServerOptions& options,
                                              HttpHandlers handlers, std::string* error) {
  auto server = std::make_unique<BeastServer>(options, std::move(handlers));
  std::string err;
  if (!server->listen(&err)) {
    if (error) *error = err;
    return nullptr;
  }
  return server;
}

}  // namespace tavu::svc
