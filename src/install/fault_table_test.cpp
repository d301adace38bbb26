// Faults that real machines produce, done to a real launcher process: killed in the middle of a file,
// the disk filling up in the middle of a file or while the local manifest is written, and a service that
// cannot be reached. Each ends with the install folder intact and the next update completing.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/manifest.h"
#include "install/blob_writer.h"
#include "install/move.h"
#include "net/json.h"
#include "platform/http_client.h"
#include "common/sha256.h"
#include "platform/walk.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"

extern char** environ;

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;

struct Child {
  pid_t pid = -1;
  std::string address;
};

// Starts the test launcher headless with its own data folder and reads its start line.
Child startLauncher(const std::string& serviceUrl, const fs::path& dataDir, bool realWaits = false) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string v = *e;
    if (v.rfind("VLX_", 0) != 0) env.push_back(v);
  }
  env.push_back("VLX_NO_BROWSER=1");
  env.push_back("VLX_DATA_DIR=" + dataDir.string());
  if (!realWaits) env.push_back("VLX_TEST_BLOB_WAIT_MS=20");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = TAVU_TEST_LAUNCHER_EXE, url = serviceUrl;
  char* argv[] = {exe.data(), url.data(), nullptr};
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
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

struct Release {
  Manifest manifest;
  std::vector<std::string> contents;
  std::string json;
  std::map<std::string, std::string> byPath;
};

Release makeRelease(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files) {
  Release r;
  r.manifest.version = version;
  r.manifest.filesNull = false;
  for (const auto& [path, content] : files) {
    r.manifest.files.push_back({path, int64_t(content.size()), sha256Hex(content)});
    r.contents.push_back(content);
    r.byPath[path] = content;
  }
  r.json = manifestJSON(r.manifest);
  return r;
}

std::string hashOf(const Release& r, const std::string& path) {
  for (const auto& f : r.manifest.files)
    if (f.path == path) return f.sha256;
  ADD_FAILURE() << "no " << path;
  return {};
}

// The part file of the release's `path`, relative to the install folder.
std::string partOf(const fs::path& install, const Release& r, const std::string& path) {
  for (const auto& f : r.manifest.files)
    if (f.path == path) return partPath(install, f).lexically_relative(install).generic_string();
  ADD_FAILURE() << "no " << path;
  return {};
}

// Every file in the install folder, as "path" → the SHA-256 of its content.
// Every file of the install folder with its hash, leaving out the lock file of the launcher that uses it.
std::map<std::string, std::string> filesIn(const fs::path& install) {
  std::map<std::string, std::string> out;
  platform::walkTree(install, [&](const platform::WalkEntry& e) {
    if (e.relative == fs::path(install::kFolderLockFile)) return true;
    if (!e.folder) out[e.relative.generic_string()] = sha256Hex(platform::readFile(install / e.relative).value_or("?"));
    return true;
  });
  return out;
}

// The release's files the same way, with the local manifest that names them.
std::map<std::string, std::string> hashes(const Release& r) {
  std::map<std::string, std::string> out;
  for (const auto& f : r.manifest.files) out[f.path] = f.sha256;
  return out;
}

void killChild(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGKILL);
  int st;
  waitpid(c.pid, &st, 0);
  c.pid = -1;
}

// Kills the launcher when the test ends, also after a failed assertion: a launcher left running would
// keep the test's output open.
struct KillAtEnd {
  Child& child;
  ~KillAtEnd() { killChild(child); }
};

// Waits until the launcher's state leaves "downloading"/"checking" and gives "state:error".
std::string settled(platform::HttpClient& http, const Child& c) {
  for (int i = 0; i < 3000; i++) {
    auto p = call(http, c, "/api/state")["progress"];
    std::string s = p["state"].get<std::string>();
    if (s != "downloading" && s != "checking") return s + ":" + p["error"].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "still busy";
}

template <class F>
bool waitUntil(F ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Puts a small tmpfs on `volume`, seen only by this test process and the launchers it starts, and makes
// its folder "game" the install folder. A file that fills the disk then lies beside the install folder,
// where the download's clean-up does not reach, as on a real volume. Gives false when this process may
// not mount (not root).
bool privateVolume(const fs::path& volume, const fs::path& install, const std::string& size) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  fs::create_directories(volume);
  fs::create_directories(install);
  if (mount("tmpfs", volume.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
  fs::create_directories(volume / "game");
  return mount((volume / "game").c_str(), install.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Writes zeros into `file` until the file system is full.
void fillDisk(const fs::path& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string zeros(64 * 1024, '\0');
  for (;;) {
    ssize_t n = write(fd, zeros.data(), zeros.size());
    if (n <= 0) break;
  }
  // Whatever is left is less than one block.
  while (write(fd, zeros.data(), 1) == 1) {
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

enum class Fault {
  killedInAFile,      // the launcher is killed with half a file received
  diskFullInAFile,    // the disk fills up while a file arrives
  diskFullAtRecord,   // every file is in place, and the disk is full when the local manifest is written
};

struct FaultRow {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTable, TheInstallFolderStaysIntactAndTheNextUpdateCompletes) {
  const FaultRow row = GetParam();
  auto root = testing::freshFolder("fault");
  fs::path install = root / "TAVU" / "game";
  const bool disk = row.fault != Fault::killedInAFile;
  const fs::path volume = root / "volume";
  if (disk && !privateVolume(volume, install, "96m")) {
    fs::remove_all(root);
    GTEST_SKIP() << "a tmpfs for the install folder needs root (unshare, mount)";
  }

  // v1 is installed; v2 replaces Game.exe and adds a large and a small file. v2 drops nothing, so no
  // clean-up frees space before the record is written.
  const Release v1 = makeRelease("v1", {{"Game.exe", std::string(100000, 'g')}, {"data/a.bin", std::string(200000, 'a')}});
  const Release v2 = makeRelease("v2", {{"Game.exe", std::string(100000, 'G')},
                                        {"data/a.bin", std::string(200000, 'a')},
                                        {"data/big.bin", std::string(6 << 20, 'b')},
                                        {"web/z.txt", "z"}});
  std::mutex mu;
  std::string current = v1.json;
  testing::FakeService svc;
  svc.on("GET /game/manifest.json", [&](const testing::FakeRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    return FakeReply{200, current};
  });
  std::vector<std::string> all = v1.contents;
  all.insert(all.end(), v2.contents.begin(), v2.contents.end());
  svc.serveBlobs(all);

  platform::HttpClient http;
  Child launcher = startLauncher(svc.url(), root);
  KillAtEnd end{launcher};
  ASSERT_FALSE(launcher.address.empty());
  call(http, launcher, "/api/update");
  ASSERT_EQ(settled(http, launcher), "done:");
  const std::string v1Record = platform::readFile(install / ".manifest.json").value_or("");
  ASSERT_FALSE(v1Record.empty());

  // The fault's file is held back until the fault is in place.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  struct OpenAtEnd {  // a failed assertion must not leave the service's thread waiting
    std::shared_future<void>& open;
    std::promise<void>& gate;
    ~OpenAtEnd() {
      if (open.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gate.set_value();
    }
  } openAtEnd{open, gate};
  const std::string heldPath = row.fault == Fault::diskFullAtRecord ? "web/z.txt" : "data/big.bin";
  const std::string held = "GET /game/blob/" + hashOf(v2, heldPath);
  if (row.fault == Fault::killedInAFile) {
    // Half the file arrives and the transfer stalls; later requests get the range they ask for.
    auto calls = std::make_shared<std::atomic<int>>(0);
    svc.on(held, [calls, content = v2.byPath.at(heldPath)](const testing::FakeRequest& r) {
      if ((*calls)++ > 0) return testing::blobReply(r, content);
      FakeReply half{200, content};
      half.sendBytes = 1 << 20;
      half.stallAfterSend = true;
      return half;
    });
  } else {
    svc.on(held, [&, open, heldPath](const testing::FakeRequest&) {
      open.wait();
      return FakeReply{200, v2.byPath.at(heldPath)};
    });
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    current = v2.json;
  }
  call(http, launcher, "/api/update");
  ASSERT_TRUE(waitUntil([&] { return svc.count(held) > 0; })) << "the held file was never asked for";
  int64_t kept = 0, servedBefore = 0;  // the killed launcher's part file, and what had been served by then

  switch (row.fault) {
    case Fault::killedInAFile: {
      ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        return fs::file_size(install / partOf(install, v2, heldPath), ec) >= (1u << 20) && !ec;
      }));
      killChild(launcher);
      kept = int64_t(fs::file_size(install / partOf(install, v2, heldPath)));
      servedBefore = svc.bytesServed();
      launcher = startLauncher(svc.url(), root);
      ASSERT_FALSE(launcher.address.empty());
      break;
    }
    case Fault::diskFullInAFile:
    case Fault::diskFullAtRecord: {
      if (row.fault == Fault::diskFullAtRecord) {
        // Every other file of v2 has arrived first (in place, or whole in its part file when it waits
        // for its batch's flush), so the one block freed below is all there is for the held one-byte
        // file, and nothing is left for the record.
        ASSERT_TRUE(waitUntil([&] {
          auto now = filesIn(install);
          for (const auto& [path, hash] : hashes(v2))
            if (path != heldPath && now[path] != hash && now[partOf(install, v2, path)] != hash) return false;
          return true;
        })) << "v2's other files did not arrive";
        // A file still waiting for its batch replaces its old version only after the held one: a second
        // name keeps the old Game.exe's blocks in use, so that replacement frees no room for the record.
        fs::create_hard_link(volume / "game" / "Game.exe", volume / "old-Game.exe");
        std::ofstream(volume / "reserve", std::ios::binary) << std::string(4096, 'r');
      }
      fillDisk(volume / "filler");
      if (row.fault == Fault::diskFullAtRecord) fs::remove(volume / "reserve");
      gate.set_value();
      std::string end = settled(http, launcher);
      EXPECT_EQ(end.rfind("error:", 0), 0u) << end;
      // A file that cannot be written is reported by its kind, in the player's words; a record that
      // cannot be written still names the system's reason.
      if (row.fault == Fault::diskFullInAFile) {
        EXPECT_NE(end.find("אין מספיק מקום פנוי בדיסק"), std::string::npos) << end;
      } else {
        EXPECT_NE(end.find(std::strerror(ENOSPC)), std::string::npos) << end;
      }
      // The earlier record stays, and every file on disk is whole: one version's content or the other's.
      EXPECT_EQ(platform::readFile(install / ".manifest.json").value_or(""), v1Record);
      const auto h1 = hashes(v1), h2 = hashes(v2);
      for (const auto& [path, hash] : filesIn(install)) {
        if (path == ".manifest.json" || path.starts_with(".tavu-staging/")) continue;
        bool whole = (h1.count(path) && h1.at(path) == hash) || (h2.count(path) && h2.at(path) == hash);
        EXPECT_TRUE(whole) << path << " is neither v1's nor v2's";
      }
      if (row.fault == Fault::diskFullAtRecord) {
        auto now = filesIn(install);
        for (const auto& [path, hash] : h2) EXPECT_EQ(now[path], hash) << path << " not in place";
      }
      fs::remove(volume / "filler");
      break;
    }
  }
  if (row.fault == Fault::killedInAFile) {
    EXPECT_TRUE(fs::exists(install / partOf(install, v2, heldPath)));
    EXPECT_EQ(platform::readFile(install / ".manifest.json").value_or(""), v1Record);
  }

  call(http, launcher, "/api/update");
  EXPECT_EQ(settled(http, launcher), "done:");
  killChild(launcher);
  if (row.fault == Fault::killedInAFile) {
    // The restarted launcher asked for the rest of the killed file only, and got little more than that.
    std::vector<std::string> ranges;
    for (const auto& r : svc.requests())
      if ("GET " + r.target == held) ranges.push_back(r.headers.count("range") ? r.headers.at("range") : "-");
    EXPECT_EQ(ranges, (std::vector<std::string>{"-", "bytes=" + std::to_string(kept) + "-"}));
    const int64_t others = int64_t(v2.byPath.at("Game.exe").size() + v2.byPath.at("web/z.txt").size() + v2.json.size());
    EXPECT_LE(svc.bytesServed() - servedBefore, int64_t(v2.byPath.at(heldPath).size()) - kept + others);
  }
  std::map<std::string, std::string> want = hashes(v2);
  want[".manifest.json"] = sha256Hex(v2.json);
  EXPECT_EQ(filesIn(install), want);
  if (disk) {
    umount2(install.c_str(), MNT_DETACH);
    umount2(volume.c_str(), MNT_DETACH);
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable,
                         ::testing::Values(FaultRow{"killedInAFile", Fault::killedInAFile},
                                           FaultRow{"diskFullInAFile", Fault::diskFullInAFile},
                                           FaultRow{"diskFullAtRecord", Fault::diskFullAtRecord}),
                         [](const auto& info) { return std::string(info.param.name); });

// An offline player: the check gives up after its four attempts and the real waits between them
// (1, 2, 3 and 4 s), and says why in the player's words.
TEST(FaultTable, AnUnreachableServiceEndsTheCheckAfterTheRealWaits) {
  // A port that nothing listens on: bound, then closed.
  platform::HttpClient http;
  std::string closed;
  {
    testing::FakeService gone;
    closed = gone.url();
  }
  auto root = testing::freshFolder("offline");
  Child launcher = startLauncher(closed, root, /*realWaits=*/true);
  KillAtEnd end{launcher};
  ASSERT_FALSE(launcher.address.empty());
  auto t0 = std::chrono::steady_clock::now();
  auto reply = call(http, launcher, "/api/check");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto p = reply["progress"];
  EXPECT_EQ(p["state"].get<std::string>(), "error");
  EXPECT_EQ(p["error"].get<std::string>().rfind("אין חיבור לשרת העדכונים", 0), 0u) << p["error"].get<std::string>();
  EXPECT_EQ(p["errorKind"].get<std::string>(), "unreachable");
  EXPECT_GE(seconds, 9.9) << "the waits between the attempts were cut short";
  killChild(launcher);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavu::install
