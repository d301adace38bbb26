// A plain game-service stand-in for benchmarks: serves /game/manifest.json and /game/blob/<sha256> from a
// folder (<root>/manifest.json, <root>/blobs/<sha256>) with Beast's file body, one thread per connection,
// and accepts uploads (PUT /api/admin/blob/<sha256>, POST /api/admin/release), discarding them.
// Usage: bench_blob_server <root> <port> [delay ms]
// With a delay, every blob reply waits that long before its header: a stand-in for the round trip of a
// distant service. A blob GET with one range ("Range: bytes=a-b" or "bytes=a-") is answered 206 with its
// Content-Range, as a CDN answers the launcher's chunk ranges; a range past the end gets 416.
// GET /bench/stats gives "<blob body bytes sent> <blob requests>" since the start, for the scripts.
#include <utility>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The one range of a "bytes=a-b" or "bytes=a-" header over a file of `size` bytes, as [first, last];
// nothing for another form (several ranges, suffix ranges), which is then answered whole.
static std::optional<std::pair<uint64_t, uint64_t>> oneRange(const std::string& h, uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos) return std::nullopt;
  const size_t dash = h.find('-', 6);
  if (dash == std::string::npos || dash == 6) return std::nullopt;
  const uint64_t first = std::stoull(h.substr(6, dash - 6));
  uint64_t last = dash + 1 < h.size() ? std::stoull(h.substr(dash + 1)) : size - 1;
  if (first >= size || last < first) {
    unsatisfiable = true;
    return std::nullopt;
  }
  if (last >= size) last = size - 1;
  return std::make_pair(first, last);
}

static std::atomic<uint64_t> blobBytes{0}, blobRequests{0};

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
    const bool blob = target.rfind("/game/blob/", 0) == 0;
    if (blob) blobRequests++;
    if (target == "/bench/stats") {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.body() = std::to_string(blobBytes.load()) + " " + std::to_string(blobRequests.load()) + "\n";
      res.prepare_payload();
      res.keep_alive(keep);
      http::write(sock, res, ec);
      if (ec || !keep) return;
      continue;
    }
    if (target.rfind("/game/blob/", 0) == 0 && delay.count() > 0) std::this_thread::sleep_for(delay);
    if (req.method() == http::verb::put || req.method() == http::verb::post) {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.body() = "{}";
      res.prepare_payload();
      res.keep_alive(keep);
      http::write(sock, res, ec);
    } else if (auto rangeHeader = req.find(http::field::range); rangeHeader != req.end() &&
               req.method() == http::verb::get && !file.empty() && target.find("..") == std::string::npos &&
               std::filesystem::is_regular_file(file)) {
      const uint64_t size = std::filesystem::file_size(file);
      bool unsatisfiable = false;
      const auto range = oneRange(std::string(rangeHeader->value()), size, unsatisfiable);
      http::response<http::string_body> res{http::status::partial_content, req.version()};
      res.keep_alive(keep);
      if (range) {
        res.body().resize(range->second - range->first + 1);
        std::ifstream in(file, std::ios::binary);
        in.seekg(std::streamoff(range->first));
        in.read(res.body().data(), std::streamsize(res.body().size()));
        res.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->second) + "/" + std::to_string(size));
      } else if (unsatisfiable) {
        res.result(http::status::range_not_satisfiable);
        res.set(http::field::content_range, "bytes */" + std::to_string(size));
      } else {
        res.result(http::status::ok);
        std::ifstream in(file, std::ios::binary);
        res.body().assign(std::istreambuf_iterator<char>(in), {});
      }
      res.prepare_payload();
      blobBytes += res.body().size();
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
          if (blob && req.method() == http::verb::get) blobBytes += res.body().size();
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
