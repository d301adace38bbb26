// A launcher killed in the middle of a download and started again completes the install.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/manifest.h"
#include "net/json.h"
#include "platform/http_client.h"
#include "common/sha256.h"
#include "platform/walk.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"

// Runs the launcher as a separate process against a fake service in this process, kills it while a
// blob is stalled, and starts another one on the same data folder. The two runs share only that
// folder and the service, so whatever the second one continues from must have been on disk. Each
// launcher prints its address on stdout; the test reads it from there and then drives it over
// HTTP, one call to begin the download and repeated state calls to follow it. The service's
// request log and byte count show what was fetched again.
extern char** environ;

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;

// The address stays empty when no usable start line arrived, so check it before making calls.
struct Child {
  pid_t pid = -1;
  std::string address;
};

// Starts the test launcher headless with its own data folder and reads its start line.
Child startLauncher(const std::string& serviceUrl, const fs::path& dataDir) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, which is how its start line reaches the
  // parent.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string v = *e;
    // Settings inherited from the shell running the tests are dropped, so only the two added below
    // reach the child.
    if (v.rfind("VLX_", 0) != 0) env.push_back(v);
  }
  env.push_back("VLX_NO_BROWSER=1");
  env.push_back("VLX_DATA_DIR=" + dataDir.string());
  // Pointers are taken only once env is complete, since a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = TAVU_TEST_LAUNCHER_EXE, url = serviceUrl;
  char* argv[] = {exe.data(), url.data(), nullptr};
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, read can return 0 if the child exits early,
  // instead of waiting for the poll limit.
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  close(fds[0]);
  const std::string prefix = "launcher on ";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  // Cuts the prefix and the last two characters, the newline and the one before it: a 40-character
  // line leaves 40 - 12 - 2 = 26. The size check keeps that count from wrapping below zero.
  if (line.size() > prefix.size() + 1) c.address = line.substr(prefix.size(), line.size() - prefix.size() - 2);
  return c;
}

net::Json call(platform::HttpClient& http, const Child& c, const std::string& path) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = c.address + path;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{}";
  std::string body, error;
  platform::BodySink sink;
  sink.write = [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  };
  int status = 0;
  EXPECT_TRUE(http.send(req, status, &sink, error)) << error;
  net::Json j;
  EXPECT_TRUE(net::decodeJSON(body, j, error)) << body;
  return j;
}

// Joins state and file with a colon, so callers can match a whole state name by prefix, as in
// "done:".
std::string state(platform::HttpClient& http, const Child& c) {
  auto j = call(http, c, "/api/state");
  return j["progress"]["state"].get<std::string>() + ":" + j["progress"]["file"].get<std::string>();
}

TEST(Crash, AKilledDownloadCompletesAfterARestart) {
  testing::FakeService svc;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Game.exe", std::string(100000, 'g')},
      {"data/big.bin", std::string(3 << 20, 'b')},
      {"web/index.html", "<html></html>"},
  };
  Manifest m;
  m.version = "v1";
  m.filesNull = false;
  std::vector<std::string> contents;
  for (const auto& [path, content] : files) {
    m.files.push_back({path, int64_t(content.size()), sha256Hex(content)});
    contents.push_back(content);
  }
  std::string json = manifestJSON(m);
  svc.on("GET /game/manifest.json", [json](const testing::FakeRequest&) { return FakeReply{200, json}; });
  svc.serveBlobs(contents);
  // The big file stalls halfway the first time, so the launcher is killed in the middle of it; later
  // requests are answered with the range they ask for.
  auto calls = std::make_shared<std::atomic<int>>(0);
  svc.on("GET /game/blob/" + m.files[1].sha256, [calls, big = files[1].second](const testing::FakeRequest& r) {
    // The counter is shared by pointer, so copies of the handler count together. Only the very
    // first request gets the stalled reply.
    if ((*calls)++ > 0) return testing::blobReply(r, big);
    FakeReply half{200, big};
    half.sendBytes = 1 << 20;
    half.stallAfterSend = true;
    return half;
  });

  auto root = testing::freshFolder("crash");
  fs::path install = root / "TAVU" / "game";
  platform::HttpClient http;

  Child first = startLauncher(svc.url(), root);
  ASSERT_FALSE(first.address.empty());
  call(http, first, "/api/update");
  for (int i = 0; i < 500 && !fs::exists(install / "data" / "big.bin.part"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(state(http, first).rfind("downloading:", 0), 0u);
  kill(first.pid, SIGKILL);
  int st;
  // Reaping the child ensures it is gone before its files are measured and the second launcher
  // opens the same folder.
  waitpid(first.pid, &st, 0);
  const fs::path part = install / "data" / "big.bin.part";
  ASSERT_TRUE(fs::exists(part));
  EXPECT_FALSE(fs::exists(install / ".manifest.json"));
  const int64_t kept = int64_t(fs::file_size(part));
  // The bound is 524288 bytes, two such pieces, while the service sent 1048576; the slack allows
  // for bytes not yet written at the kill.
  EXPECT_GE(kept, int64_t(1) << 19);  // what arrived was written out as it came, in 256 KiB pieces
  const int64_t servedBefore = svc.bytesServed();

  Child second = startLauncher(svc.url(), root);
  call(http, second, "/api/update");
  std::string s;
  for (int i = 0; i < 1000; i++) {
    s = state(http, second);
    // Any state other than downloading ends the polling, so an error shows up at once in the check
    // below.
    if (s.rfind("downloading", 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s.rfind("done:", 0), 0u) << s;
  kill(second.pid, SIGKILL);
  waitpid(second.pid, &st, 0);
  // The second run asked for the rest of the big file only, and got little more than the missing half.
  std::vector<std::string> ranges;
  for (const auto& r : svc.requests())
    if (r.target == "/game/blob/" + m.files[1].sha256) ranges.push_back(r.headers.count("range") ? r.headers.at("range") : "-");
  // A "-" marks a request without a Range header. The comparison is exact, so an extra retry in
  // either run fails too.
  EXPECT_EQ(ranges, (std::vector<std::string>{"-", "bytes=" + std::to_string(kept) + "-"}));
  const int64_t small = int64_t(files[0].second.size() + files[2].second.size() + json.size());
  // The allowance covers one more fetch of both small files and the manifest. With 1048576 bytes
  // kept, the limit is 2097152 + 100013 plus the manifest's size.
  EXPECT_LE(svc.bytesServed() - servedBefore, int64_t(files[1].second.size()) - kept + small);

  std::vector<std::string> onDisk;
  platform::walkTree(install, [&](const platform::WalkEntry& e) {
    if (!e.folder) onDisk.push_back(e.relative.generic_string());
    return true;
  });
  // The whole list must match, so any leftover working file in the install folder fails the test.
  EXPECT_EQ(onDisk, (std::vector<std::string>{".manifest.json", "Game.exe", "data/big.bin", "web/index.html"}));
  for (const auto& [path, content] : files) EXPECT_EQ(platform::readFile(install / path).value_or(""), content);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavu::install
