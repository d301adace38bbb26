// A plain game-service stand-in for benchmarks: serves /game/manifest.json and /game/blob/<sha256> from a
// folder (<root>/manifest.json, <root>/blobs/<sha256>) with Beast's file body, one thread per connection,
// and accepts uploads (PUT /api/admin/blob/<sha256>, POST /api/admin/release), discarding them.
// Usage: bench_blob_server <root> <port> [delay ms]
// With a delay, every blob reply waits that long before its header: a stand-in for the round trip of a
// distant service.
#include <utility>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

static void serve(tcp::socket sock, std::filesystem::path root, std::chrono::milliseconds delay) {
  beast::flat_buffer buf;
  for (;;) {
    beast::error_code ec;
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(uint64_t(1) << 40);
    http::read_header(sock, buf, parser, ec);
    if (ec) return;
    static thread_local std::vector<char> sink(1 << 20);
    while (!parser.is_done()) {
      parser.get().body().data = sink.data();
      parser.get().body().size = sink.size();
      http::read(sock, buf, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
    }
    auto& req = parser.get();
    std::string target(req.target());
    std::filesystem::path file;
    if (target == "/game/manifest.json") file = root / "manifest.json";
    else if (target.rfind("/game/blob/", 0) == 0) file = root / "blobs" / target.substr(11);
    bool keep = req.keep_alive();
    if (target.rfind("/game/blob/", 0) == 0 && delay.count() > 0) std::this_thread::sleep_for(delay);
    if (req.method() == http::verb::put || req.method() == http::verb::post) {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.body() = "{}";
      res.prepare_payload();
      res.keep_alive(keep);
      http::write(sock, res, ec);
    } else {
      http::response<http::file_body> res{http::status::ok, req.version()};
      res.keep_alive(keep);
      if (file.empty() || target.find("..") != std::string::npos) {
        res.result(http::status::not_found);
        res.content_length(0);
      } else {
        res.body().open(file.c_str(), beast::file_mode::scan, ec);
        if (ec) {
          res.result(http::status::not_found);
          res.content_length(0);
        } else {
          res.prepare_payload();
        }
      }
      if (req.method() == http::verb::head) {
        http::response_serializer<http::file_body> sr{res};
        http::write_header(sock, sr, ec);
      } else {
        http::write(sock, res, ec);
      }
    }
    if (ec || !keep) return;
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_blob_server <root> <port> [delay ms]\n");
    return 2;
  }
  const std::chrono::milliseconds delay(argc == 4 ? std::atoi(argv[3]) : 0);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(std::atoi(argv[2]))));
  std::printf("serving %s on 127.0.0.1:%s\n", argv[1], argv[2]);
  std::fflush(stdout);
  for (;;) {
    tcp::socket s(io);
    acceptor.accept(s);
    // The head and the body are separate writes: without this, the client's delayed acknowledgement
    // adds 40 ms to every small reply, far more than the wait being measured.
    s.set_option(tcp::no_delay(true));
    std::thread(serve, std::move(s), std::filesystem::path(argv[1]), delay).detach();
  }
}
