// Publishing benchmark (not a test): a 2 GiB release folder — many small files and one 1 GiB file —
// published to a local service that already holds every blob (HEAD only) and to one that holds none
// (every blob uploaded). Prints the hashing throughput of the release walk beside sha256sum's over the
// same files in the same run, each phase's time, and the launcher's peak resident memory.
//
// The service runs in a child process of its own (a small Beast server that discards what it is sent),
// so the peak memory measured is the launcher's alone. Data goes to a fresh folder under /tmp and is
// deleted at the end.
//
// With --chunking ROUNDS it measures only what cutting files into chunks costs a publish: the same release
// published with chunk lists (now) and without (publish(..., chunks = false): every file read and hashed
// once, no list cut or uploaded, as before chunk lists), to the service that holds no blob and to the one
// that holds all, the two alternating over ROUNDS rounds; prints each one's median and the ratios.
//
//   publish_bench [--small-files N] [--small-size BYTES] [--big-size BYTES] [--chunking ROUNDS] [--keep]
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "host/launcher.h"
#include "publish/api.h"
#include "publish/release.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Peak resident memory of this process in KiB, and its reset (Linux 4.0 and later).
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Processor time of this process (every thread; the service is a child of its own), in seconds.
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- the service: "/all/..." holds every blob, "/none/..." holds none; bodies are read and dropped ---

void serveConnection(tcp::socket sock) {
  beast::flat_buffer buf;
  std::vector<char> chunk(256 * 1024);
  for (;;) {
    beast::error_code ec;
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(uint64_t(1) << 40);
    http::read_header(sock, buf, parser, ec);
    if (ec) return;
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      http::read(sock, buf, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
    }
    auto& req = parser.get();
    std::string target(req.target());
    bool holdsAll = target.rfind("/all/", 0) == 0;
    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(req.keep_alive());
    res.result(req.method() == http::verb::head && !holdsAll ? 404 : 200);
    if (req.method() != http::verb::head) res.body() = "{}";
    res.prepare_payload();
    http::write(sock, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

[[noreturn]] void runService(int listenFd) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.assign(tcp::v4(), listenFd);
  for (;;) {
    tcp::socket sock(io);
    beast::error_code ec;
    acceptor.accept(sock, ec);
    if (ec) continue;
    std::thread(serveConnection, std::move(sock)).detach();
  }
}

// Forks the service before this process starts any thread; gives its port.
pid_t startService(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("service socket");
    std::exit(1);
  }
  port = ntohs(addr.sin_port);
  pid_t pid = ::fork();
  if (pid == 0) runService(fd);
  ::close(fd);
  return pid;
}

// --- the release folder ---

struct Layout {
  int smallFiles = 8192;
  int64_t smallSize = 128 * 1024;  // average; sizes run from half to one and a half times this
  int64_t bigSize = int64_t(1) << 30;
};

// Distinct, incompressible content per file.
void writeData(const fs::path& p, int64_t size, uint64_t seed, std::vector<uint64_t>& buf) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) {
    std::perror(p.c_str());
    std::exit(1);
  }
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (size > 0) {
    size_t n = size_t(std::min<int64_t>(size, int64_t(buf.size() * 8)));
    for (size_t i = 0; i < (n + 7) / 8; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      buf[i] = x;
    }
    std::fwrite(buf.data(), 1, n, f);
    size -= int64_t(n);
  }
  std::fclose(f);
}

int64_t makeRelease(const fs::path& dir, const Layout& layout) {
  std::vector<uint64_t> buf(128 * 1024);  // 1 MiB
  int64_t total = 0;
  writeData(dir / "Game.exe", 4 << 20, 1, buf);
  writeData(dir / "web" / "index.html", 2000, 2, buf);
  total += (4 << 20) + 2000;
  writeData(dir / "data" / "world.pak", layout.bigSize, 3, buf);
  total += layout.bigSize;
  std::mt19937_64 rng(42);
  for (int i = 0; i < layout.smallFiles; i++) {
    int64_t size = layout.smallSize / 2 + int64_t(rng() % uint64_t(layout.smallSize));
    char name[64];
    std::snprintf(name, sizeof name, "assets/%02d/file-%05d.bin", i % 64, i);
    writeData(dir / name, size, 100 + uint64_t(i), buf);
    total += size;
  }
  return total;
}

// --- the measurements ---

double timeSha256sum(const fs::path& dir) {
  std::string cmd = "cd '" + dir.string() + "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
  auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    std::exit(1);
  }
  return seconds(start);
}

double timeReleaseHash(const fs::path& dir, int64_t expected) {
  auto start = Clock::now();
  std::vector<tavu::publish::ReleaseFile> files;
  if (tavu::Error e = tavu::publish::collectRelease(dir, files); !e.ok()) {
    std::fprintf(stderr, "hashing failed: %s\n", e.technical().c_str());
    std::exit(1);
  }
  double t = seconds(start);
  int64_t sum = 0;
  for (const auto& f : files) sum += f.entry.size;
  if (sum != expected) {
    std::fprintf(stderr, "hashed %lld bytes, expected %lld\n", (long long)sum, (long long)expected);
    std::exit(1);
  }
  return t;
}

struct PublishRun {
  double seconds;
  long peakKiB;
  std::string state, error;
  double cpu = 0;  // processor seconds of the publish (when timed without the route)
};

// Through the owner's route (the task runner, the status record), or with `chunks` 0 or 1 the publish
// task's work itself, with chunk lists or without.
PublishRun timePublish(uint16_t port, const char* prefix, const fs::path& dir, const fs::path& data,
                       int chunks = -1) {
  tavu::Config c;
  c.dataDir = data;
  c.installDir = data / "game";
  c.serviceUrl = "http://127.0.0.1:" + std::to_string(port) + prefix;
  c.port = 47299;
  c.address = "http://" + c.host() + "/";
  tavu::EmbeddedTree tree;
  tavu::Launcher launcher(c, tree);
  tavu::net::Request req;
  req.method = "POST";
  req.body = "{\"dir\":\"" + dir.string() + "\",\"token\":\"bench\"}";
  resetPeak();
  auto start = Clock::now();
  if (chunks >= 0) {
    const tavu::TaskContext context{launcher.config, launcher.status, launcher.http, launcher.tasks, launcher.log};
    bool posted = false;
    const double c0 = cpuSeconds();
    tavu::Error e = tavu::publish::publish(context, dir, "bench", &posted, chunks == 1);
    const double t = seconds(start), cpu = cpuSeconds() - c0;
    return {t, peakKiB(), e.ok() ? "done" : "error", e.ok() ? "" : e.technical(), cpu};
  }
  auto reply = launcher.publisher.apiPublish(req);
  if (reply.status != 200) {
    std::fprintf(stderr, "publish refused: %d %s", reply.status, reply.body.c_str());
    std::exit(1);
  }
  tavu::Progress p;
  for (;;) {
    p = launcher.status.snapshot();
    if (!tavu::isBusy(p)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {seconds(start), peakKiB(), p.state, p.error};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Publishing with chunk lists against without, alternating; gives false when a publish failed.
bool compareChunking(uint16_t port, const fs::path& dir, const fs::path& root, double mib, int rounds) {
  std::vector<double> t[2][2], cpu[2][2];  // [service holds all][chunks]
  long peak[2] = {0, 0};
  int n = 0;
  for (int r = 0; r < rounds; r++) {
    for (int all = 0; all < 2; all++) {
      for (int k = 0; k < 2; k++) {
        const int chunks = (k + r) % 2;  // the order flips every round
        std::error_code ec;
        const fs::path data = root / ("launcher-" + std::to_string(n++));
        PublishRun run = timePublish(port, all ? "/all" : "/none", dir, data, chunks);
        fs::remove_all(data, ec);
        if (run.state != "done") {
          std::fprintf(stderr, "publish failed: %s %s\n", run.state.c_str(), run.error.c_str());
          return false;
        }
        t[all][chunks].push_back(run.seconds);
        cpu[all][chunks].push_back(run.cpu);
        peak[chunks] = std::max(peak[chunks], run.peakKiB);
      }
    }
  }
  for (int all = 0; all < 2; all++) {
    const double w = median(t[all][0]), c = median(t[all][1]);
    std::printf("publish %s: without chunk lists %.2f s (%.0f MiB/s), with %.2f s (%.0f MiB/s), ratio %.3fx  "
                "[target <= 1.10x]\n",
                all ? "to a service holding every blob (HEAD only)" : "to a service holding no blob (all uploaded)", w,
                mib / w, c, mib / c, c / w);
    std::printf("  processor time: without %.2f s, with %.2f s, ratio %.3fx\n", median(cpu[all][0]),
                median(cpu[all][1]), median(cpu[all][1]) / median(cpu[all][0]));
    for (int k = 0; k < 2; k++) {
      std::printf("  %s rounds:", k ? "with   " : "without");
      for (double x : t[all][k]) std::printf(" %.2f", x);
      std::printf("\n");
    }
  }
  std::printf("peak RSS while publishing: %.1f MiB without chunk lists, %.1f MiB with\n", double(peak[0]) / 1024,
              double(peak[1]) / 1024);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Layout layout;
  bool keep = false;
  int chunkingRounds = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--small-files" && i + 1 < argc) layout.smallFiles = std::atoi(argv[++i]);
    else if (a == "--small-size" && i + 1 < argc) layout.smallSize = std::atoll(argv[++i]);
    else if (a == "--big-size" && i + 1 < argc) layout.bigSize = std::atoll(argv[++i]);
    else if (a == "--chunking" && i + 1 < argc) chunkingRounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--small-files N] [--small-size BYTES] [--big-size BYTES] [--chunking ROUNDS] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }

  uint16_t port = 0;
  pid_t service = startService(port);

  char tmpl[] = "/tmp/tavu-publish-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path dir = root / "release";
  auto start = Clock::now();
  int64_t total = makeRelease(dir, layout);
  const double mib = double(total) / (1 << 20);
  std::printf("release: %d small files + one %.0f MiB file, %.0f MiB in all (written in %.1f s)\n",
              layout.smallFiles, double(layout.bigSize) / (1 << 20), mib, seconds(start));

  if (chunkingRounds > 0) {
    timeSha256sum(dir);  // the page cache warm
    const bool ok = compareChunking(port, dir, root, mib, chunkingRounds);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    std::error_code ec;
    if (!keep) fs::remove_all(root, ec);
    return ok ? 0 : 1;
  }

  // Warm the page cache once, then alternate the two hashers and keep each one's best run.
  timeSha256sum(dir);
  double sum1 = timeSha256sum(dir), ours1 = timeReleaseHash(dir, total);
  double sum2 = timeSha256sum(dir), ours2 = timeReleaseHash(dir, total);
  double sumBest = std::min(sum1, sum2), oursBest = std::min(ours1, ours2);
  std::printf("hashing   sha256sum: %7.0f MiB/s (%.2f s, %.2f s)\n", mib / sumBest, sum1, sum2);
  std::printf("hashing   release walk: %4.0f MiB/s (%.2f s, %.2f s)  ratio %.2fx  [target >= 0.90x]\n",
              mib / oursBest, ours1, ours2, sumBest / oursBest);

  PublishRun all = timePublish(port, "/all", dir, root / "launcher-all");
  std::printf("publish   service holds every blob (HEAD only): %.2f s, state %s%s, peak RSS %.1f MiB\n",
              all.seconds, all.state.c_str(), all.error.empty() ? "" : (" (" + all.error + ")").c_str(),
              double(all.peakKiB) / 1024);
  PublishRun none = timePublish(port, "/none", dir, root / "launcher-none");
  std::printf("publish   service holds no blob (all uploaded):  %.2f s (%.0f MiB/s), state %s%s, peak RSS %.1f MiB\n",
              none.seconds, mib / none.seconds, none.state.c_str(),
              none.error.empty() ? "" : (" (" + none.error + ")").c_str(), double(none.peakKiB) / 1024);
  long peak = std::max(all.peakKiB, none.peakKiB);
  std::printf("peak RSS while publishing: %.1f MiB  [target < 64 MiB]\n", double(peak) / 1024);

  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("data kept in %s\n", root.c_str());
  }
  bool ok = all.state == "done" && none.state == "done" && sumBest / oursBest >= 0.9 && peak < 64 * 1024;
  return ok ? 0 : 1;
}
