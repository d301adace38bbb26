// The connection cap: idle connections beyond it are closed (the longest waiting first) so that
// requests still get in, and running out of descriptors never makes the accept loop spin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace tavu::svc::test {
namespace {

// A connected socket that sends nothing.
int idleConnection(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed the connection (end of stream within `ms`).
bool closedByServer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// GET with a 1-second limit; the status, or 0 when there was no answer in time.
long quickGet(const std::string& url) {
  auto started = std::chrono::steady_clock::now();
  Reply r = request("GET", url, "", {}, 1000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count();
  return ms <= 1000 ? r.status : 0;
}

TEST(Connections, IdleConnectionsBeyondTheCapAreClosedOldestFirst) {
  TestService svc([](Config& c) { c.maxConnections = 8; });
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) fds.push_back(idleConnection(svc.port()));
  EXPECT_EQ(quickGet(svc.url("/api/news")), 200);
  // The first connections waited longest: closed. The newest are still open.
  EXPECT_TRUE(closedByServer(fds.front(), 1000));
  EXPECT_FALSE(closedByServer(fds.back(), 200));
  for (int fd : fds) close(fd);
}

TEST(Connections, OutOfDescriptorsTheServiceStillAnswersAndDoesNotSpin) {
  TempDir dir;
  // 64 descriptors, soft and hard: the service cannot raise the limit and chooses its cap.
  ServiceProcess p(dir.path() + "/data", RunOptions{{}, 64, 0});
  std::vector<int> fds;
  for (int i = 0; i < 80; ++i) fds.push_back(idleConnection(p.port()));
  EXPECT_EQ(quickGet(p.base() + "/api/news"), 200);
  // Waiting for a free slot costs nothing: no busy loop while the connections stay idle.
  double before = p.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(p.cpuSeconds() - before, 0.3);
  EXPECT_EQ(quickGet(p.base() + "/api/news"), 200);
  for (int fd : fds) close(fd);
}

TEST(Connections, FailedAcceptsBackOffAndRecover) {
  TempDir dir;
  // A cap above what the descriptors allow: accepting fails with "too many open files".
  ServiceProcess p(dir.path() + "/data", RunOptions{{}, 64, 0}, {"--max-connections", "1000"});
  std::vector<int> fds;
  for (int i = 0; i < 80; ++i) fds.push_back(idleConnection(p.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double before = p.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(p.cpuSeconds() - before, 0.3);  // waits between attempts instead of spinning
  for (int fd : fds) close(fd);
  // The idle connections are gone: the service accepts again within its longest wait (1 s).
  Reply r = request("GET", p.base() + "/api/news", "", {}, 3000);
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace tavu::svc::test
