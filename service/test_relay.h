// A TCP relay on a loopback port for the tests: forwards every connection to a target port, and
// can cut all of them and refuse new ones, as a database server that restarts or is down would.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavu::svc::test {

class TcpRelay {
 public:
  explicit TcpRelay(int targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Ends every relayed connection; with `stayDown`, new ones are closed at once until up().
  void cut(bool stayDown);
  void up();

  // `url` with its 127.0.0.1 port replaced by this relay's.
  std::string through(const std::string& url) const;

 private:
  void run();

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> down_{false};
  std::atomic<int> cuts_{0};
  std::thread thread_;
};

}  // namespace tavu::svc::test
