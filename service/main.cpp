// tavu-service: the TAVU game service. See --help.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "config.h"
#include "demo.h"
#include "http_server.h"
#include "service.h"

using namespace tavu::svc;

namespace {

// Raises the descriptor limit to its hard limit; gives the limit now in force.
std::uint64_t raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<std::uint64_t>(lim.rlim_cur);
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
  // Everything the service writes (database, uploads, backups) is its user's alone; the blob folder
  // alone is made readable by others, explicitly (blobstore.cpp).
  umask(077);
  if (cl.command == "demo") return runDemo(cl.config, cl.releaseDir);
  if (cl.command == "backup") {
    if (!cl.config.database.empty()) {
      std::fprintf(stderr,
                   "tavu-service: backup copies the SQLite database; back up PostgreSQL with "
                   "pg_dump\n");
      return 2;
    }
    return runBackup(cl.config.dataDir, cl.backupTo);
  }

  Config c = cl.config;
  StartupCheck check = checkStartup(c);
  if (!check.message.empty())
    std::fprintf(stderr, "tavu-service: %s\n", check.message.c_str());
  if (check.exitCode != 0) return check.exitCode;

  std::uint64_t descriptors = raiseDescriptorLimit();
  if (c.maxConnections == 0) c.maxConnections = connectionCapFor(descriptors);

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write over the file size limit fails with EFBIG and is answered; it must not end the process.
  signal(SIGXFSZ, SIG_IGN);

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
  options.maxConnections = c.maxConnections;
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
  std::fprintf(stderr, "tavu-service: at most %d connections (descriptor limit %llu)\n",
               c.maxConnections, static_cast<unsigned long long>(descriptors));

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::fprintf(stderr, "tavu-service: stopping\n");
  server->stop();
  service.reset();  // ends the outgoing calls, whose late replies the stopped server drops
  server.reset();
  return 0;
}
