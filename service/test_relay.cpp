/*
 * Passes bytes both ways between loopback clients and a target port, with one thread that polls
 * all the sockets and alone owns the connection pairs. Other threads steer it through atomics and
 * wake it with a byte in a pipe, so the pairs need no lock. A cut is a handshake: the caller
 * raises a counter and waits until the relay thread has closed its pairs and set the counter back
 * to zero.
 */
#include "test_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavu::svc::test {

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all of `n` bytes; false when the other side is gone.
bool writeAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program.
    ssize_t w = ::send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

// The port field stays zero, so bind picks a free port and getsockname reads it back for port().
// The thread starts last, when the listener and the pipe it polls exist.
TcpRelay::TcpRelay(int targetPort) : target_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("relay: cannot listen");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
  // Set before the byte is written, so that the woken thread sees it when it tests the loop
  // condition again. The descriptors are closed only after the join, since the thread still polls
  // them until then.
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpRelay::cut(bool stayDown) {
  // Stored before the cut is asked for, so that no client that reconnects after the closing is let
  // through when the relay is to stay down.
  down_ = stayDown;
  ++cuts_;
  (void)!::write(wake_[1], "x", 1);
  // Wait until the relay thread has closed them.
  while (cuts_.load() != 0) std::this_thread::yield();
}

void TcpRelay::up() { down_ = false; }

std::string TcpRelay::through(const std::string& url) const {
  auto at = url.find("@127.0.0.1:");
  if (at == std::string::npos) throw std::runtime_error("relay: no 127.0.0.1 port in " + url);
  auto from = at + 11;
  auto to = url.find_first_not_of("0123456789", from);
  return url.substr(0, from) + std::to_string(port_) + url.substr(to);
}

void TcpRelay::run() {
  std::vector<std::pair<int, int>> pairs;  // client, server
  auto closeAll = [&] {
    for (auto [c, s] : pairs) {
      ::close(c);
      ::close(s);
    }
    pairs.clear();
  };
  while (!stop_) {
    // Slot 0 is the wake pipe and slot 1 the listener; pair i has its client at 2 + 2i and its
    // server at 3 + 2i, so the server of pair 1 is fds[5].
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto [c, s] : pairs) {
      fds.push_back({c, POLLIN, 0});
      fds.push_back({s, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents != 0) {
      char buf[64];
      (void)!::read(wake_[0], buf, sizeof buf);
      // Several cuts may be pending at once; one closing answers them all, and the zero releases
      // every waiting caller.
      if (cuts_.load() != 0) {
        closeAll();
        cuts_ = 0;
      }
      // The poll results may name sockets that were just closed, so the loop starts over with a
      // fresh list. This is also how a stop is noticed.
      continue;
    }
    if (fds[1].revents != 0) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        int s = down_ ? -1 : connectTo(target_);
        if (s < 0)
          ::close(c);
        else
          pairs.emplace_back(c, s);
      }
    }
    std::vector<std::pair<int, int>> kept;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      auto [c, s] = pairs[i];
      bool ok = true;
      for (int k = 0; k < 2 && ok; ++k) {
        const pollfd& p = fds[2 + 2 * i + k];
        if (p.revents == 0) continue;
        int from = k == 0 ? c : s;
        int to = k == 0 ? s : c;
        char buf[16384];
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        // End of stream or an error on either side ends the pair as a whole; a half-closed
        // connection is not kept.
        ok = n > 0 && writeAll(to, buf, n);
      }
      if (ok) {
        kept.push_back(pairs[i]);
      } else {
        ::close(c);
        ::close(s);
      }
    }
    pairs = std::move(kept);
  }
  closeAll();
}

}  // namespace tavu::svc::test
