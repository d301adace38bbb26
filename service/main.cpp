// tavu-service: the TAVU game service. See --help.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "demo.h"
#include "http_server.h"
#include "service.h"

using namespace tavu::svc;

namespace {

bool isLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "::1";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl = parseCommandLine(args, [](const char* name) { return std::getenv(name); });
  if (cl.command == "help") {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "tavu-service: %s (see --help)\n", cl.error.c_str());
    return 2;
  }
  if (cl.command == "demo") return runDemo(cl.config, cl.releaseDir);

  const Config& c = cl.config;
  if (c.discordClientId.empty()) {
    // The development sign-in asks for nothing but a user name: never offer it beyond this
    // machine.
    if (!isLoopback(c.listenHost)) {
      std::fprintf(stderr,
                   "tavu-service: without --discord-client-id only the development sign-in is "
                   "available, which is allowed on a loopback address only\n");
      return 2;
    }
    std::fprintf(stderr, "tavu-service: development sign-in (no Discord client id set)\n");
  } else if (c.discordClientSecret.empty() || c.discordRedirectUri.empty()) {
    std::fprintf(stderr,
                 "tavu-service: Discord sign-in needs --discord-client-secret and "
                 "--discord-redirect-uri too\n");
    return 2;
  }

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Service> service;
  try {
    service = std::make_unique<Service>(c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu-service: %s\n", e.what());
    return 1;
  }
  HttpServerOptions options;
  options.host = c.listenHost;
  options.port = c.listenPort;
  options.workerThreads = c.workerThreads;
  HttpHandlers handlers;
  handlers.plan = [&](const HttpRequest& r) { return service->plan(r); };
  handlers.handle = [&](HttpRequest& r) { return service->handle(r); };
  handlers.failure = [&](int status) { return service->failure(status); };
  std::string error;
  auto server = HttpServer::start(options, std::move(handlers), &error);
  if (!server) {
    std::fprintf(stderr, "tavu-service: %s\n", error.c_str());
    return 1;
  }
  std::string shown = c.listenHost.find(':') != std::string::npos ? "[" + c.listenHost + "]"
                                                                  : c.listenHost;
  std::printf("tavu-service listening on http://%s:%u\n", shown.c_str(), server->port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "tavu-service: stopping\n");
  server->stop();
  return 0;
}
