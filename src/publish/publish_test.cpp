// Release publishing and the launcher package upload against a scripted game service.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/chunk_list.h"
#include "common/chunking.h"
#include "install/api.h"
#include "core/manifest.h"
#include "net/json.h"
#include "common/sha256.h"
#include "publish/api.h"
#include "publish/file_pass.h"
#include "publish/release.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/zip_writer.h"

namespace tavu::publish {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::LauncherFixture;
using testing::zipOf;

// A launcher package as the build makes it, its description stored.
std::string packageZip(const std::string& exe, const std::string& version = "1.4.2") {
  return zipOf({{"tavu-launcher.exe", exe},
                {"launcher.json", "{\"version\":\"" + version + "\",\"launcher\":{\"path\":\"tavu-launcher.exe\",\"size\":" +
                                      std::to_string(exe.size()) + ",\"sha256\":\"" + sha256Hex(exe) + "\"}}\n"}});
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

net::Request post(const std::string& body) {
  net::Request r;
  r.method = "POST";
  r.body = body;
  return r;
}

std::string publishBody(const fs::path& dir, const std::string& token) {
  net::Json j = net::Json::object();
  j["dir"] = dir.string();
  j["token"] = token;
  return net::encodeJSON(j).value();
}

// Content that spans several hashing and upload pieces and is not one repeated byte.
std::string bigContent(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = char(x >> 24);
  }
  return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// What a release folder holds that must not be published, beside the files that are.
const Files kLeftOut = {
    {".env", "SECRET=1"},              // a dot-file at the root
    {"web/.DS_Store", "finder junk"},  // a dot-file in a subfolder
    {"config.json", "{\"token\":\"the owner's\"}"},  // the root config.json
};

// The published files in the order the manifest must list them: by the bytes of the paths.
const Files& published() {
  static const Files files = {
      {".hidden/inside.txt", "a file inside a dot-folder"},
      {"Game.exe", "MZ game binary"},
      {"Zeta.txt", "an uppercase name"},
      {"data/big.bin", bigContent((5 << 20) / 2)},
      {"web/config.json", "{\"level\":1}"},  // a config.json in a subfolder
      {"web/copy.html", "<html>game</html>"},  // the same content as index.html: one blob
      {"web/index.html", "<html>game</html>"},
      {"x-y/b.txt", "b"},  // "-" sorts before "/", so x-y comes before x
      {"x/a.txt", "a"},
  };
  return files;
}

fs::path makeRelease(const fs::path& root) {
  fs::path dir = root / "release folder";
  for (const auto& [path, content] : published()) writeFile(dir / path, content);
  for (const auto& [path, content] : kLeftOut) writeFile(dir / path, content);
  // A pipe has no content to publish. (A link fails the publish: ALinkInTheReleaseFolderFailsBeforeAnyUpload.)
  mkfifo((dir / "pipe").c_str(), 0644);
  return dir;
}

// The chunk list blob of a file's content, as the cutting rule makes it.
std::string chunkListOf(const std::string& content) {
  chunking::Chunker chunker(chunking::currentParams());
  chunker.update(content.data(), content.size());
  chunker.finish();
  return chunking::chunkListBlob(chunking::kParamsId, chunker.chunks());
}

// The entries of the files; those of at least 1 MiB name their chunk lists.
std::vector<FileEntry> entriesOf(const Files& files) {
  std::vector<FileEntry> out;
  for (const auto& [path, content] : files) {
    out.push_back({path, int64_t(content.size()), sha256Hex(content)});
    if (int64_t(content.size()) >= chunking::kChunkThreshold) out.back().chunks = sha256Hex(chunkListOf(content));
  }
  return out;
}

// A service that keeps the blobs it is sent: HEAD answers 200 once a PUT has brought the blob, and the
// PUT is refused unless its body is the content its path names.
struct BlobStore {
  std::mutex mutex;
  std::set<std::string> stored;
  bool has(const std::string& h) {
    std::lock_guard lock(mutex);
    return stored.count(h) > 0;
  }
};

std::shared_ptr<BlobStore> serveStore(FakeService& svc, const std::vector<FileEntry>& entries) {
  auto store = std::make_shared<BlobStore>();
  for (const auto& e : entries) {
    for (const std::string& blob : {e.sha256, e.chunks}) {
      if (blob.empty()) continue;
      svc.on("HEAD /game/blob/" + blob,
             [store, h = blob](const FakeRequest&) { return FakeReply{store->has(h) ? 200 : 404, ""}; });
      svc.on("PUT /api/admin/blob/" + blob, [store, h = blob](const FakeRequest& r) {
        if (r.bodySha256 != h) return FakeReply{400, "hash mismatch"};
        std::lock_guard lock(store->mutex);
        store->stored.insert(h);
        return FakeReply{200, "{\"ok\":true}"};
      });
    }
  }
  svc.on("POST /api/admin/release", [](const FakeRequest&) { return FakeReply{200, "{\"ok\":true}"}; });
  return store;
}

int countPuts(const FakeService& svc) {
  int n = 0;
  for (const auto& r : svc.requests())
    if (r.method == "PUT") n++;
  return n;
}

// The "published" member of a posted release ({"manifest":{...}}); -1 when it has none.
int64_t postedPublished(const std::string& body) {
  net::Json j;
  std::string error;
  if (!net::decodeJSON(body, j, error) || !j.contains("manifest")) return -1;
  const net::Json& m = j["manifest"];
  return m.is_object() && m.contains("published") && m["published"].is_number_integer() ? m["published"].get<int64_t>()
                                                                                         : -1;
}

TEST(PublishVersion, IsTheLocalMinuteAndTheDigestPrefix) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 32;
  EXPECT_EQ(releaseVersion(t, "0d41e7aa99"), "2025.05.07-1432-0d41e7");
  t = std::tm{};
  t.tm_year = 2026 - 1900;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  EXPECT_EQ(releaseVersion(t, "abcdef0123"), "2026.01.02-0304-abcdef");

  // The digest runs over path and hash text of each entry, with nothing between them.
  std::vector<FileEntry> entries = {{"A.txt", 1, std::string(64, 'a')}, {"b/c", 2, std::string(64, 'b')}};
  EXPECT_EQ(releaseDigest(entries), sha256Hex("A.txt" + std::string(64, 'a') + "b/c" + std::string(64, 'b')));
}

// One read gives the hash and, from 1 MiB on, the chunk list, the same as cutting the whole content at
// once: pieces handed to the cutting thread join up whatever the size.
TEST(PublishFilePass, HashesAndCutsInOneRead) {
  const fs::path dir = fs::temp_directory_path() / ("tavu-file-pass-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  FilePass pass;
  const size_t mib = 1 << 20;
  for (size_t size : {size_t(0), size_t(1), mib - 1, mib, mib + 1, 3 * mib + mib / 2, 2 * mib}) {
    SCOPED_TRACE(size);
    const std::string content = bigContent(size);
    writeFile(dir / "f.bin", content);
    FileEntry e;
    e.chunks = "left over";
    std::string list = "left over";
    ASSERT_TRUE(pass.run(dir / "f.bin", e, list).ok());
    EXPECT_EQ(e.size, int64_t(size));
    EXPECT_EQ(e.sha256, sha256Hex(content));
    if (size >= mib) {
      EXPECT_EQ(list, chunkListOf(content));
      EXPECT_EQ(e.chunks, sha256Hex(list));
    } else {
      EXPECT_EQ(list, "");
      EXPECT_EQ(e.chunks, "");
    }
    // Without cutting (a publisher that makes no chunk lists): the same size and hash, no list.
    FileEntry whole;
    std::string noList = "left over";
    ASSERT_TRUE(pass.run(dir / "f.bin", whole, noList, false).ok());
    EXPECT_EQ(whole.size, int64_t(size));
    EXPECT_EQ(whole.sha256, e.sha256);
    EXPECT_EQ(whole.chunks, "");
    EXPECT_EQ(noList, "");
  }
  FileEntry e;
  std::string list;
  Error gone = pass.run(dir / "missing.bin", e, list);
  EXPECT_EQ(gone.kind(), ErrorKind::disk);
  fs::remove_all(dir);
}

TEST(PublishRelease, PostsExactlyTheReleaseFilesInByteOrderAndUploadsOnlyMissingBlobs) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  const fs::path dir = makeRelease(f.root);
  const auto expected = entriesOf(published());
  int64_t total = 0;
  for (const auto& e : expected) total += e.size;
  auto store = serveStore(svc, expected);
  // The service holds the big file's blob already; web/index.html has the content of web/copy.html,
  // which comes first: its blob is asked about and counted once.
  const FileEntry& big = expected[3];
  const FileEntry& copy = expected[6];
  ASSERT_EQ(big.path, "data/big.bin");
  ASSERT_EQ(copy.path, "web/index.html");
  ASSERT_EQ(copy.sha256, expected[5].sha256);
  store->stored.insert(big.sha256);
  const int64_t toUpload = total - big.size - copy.size;

  // What the record shows while each HEAD and each PUT is on its way.
  struct Seen {
    std::string method, file;
    int64_t done, total;
  };
  auto seen = std::make_shared<std::vector<Seen>>();
  auto seenMutex = std::make_shared<std::mutex>();
  auto note = [&l, seen, seenMutex](const std::string& method) {
    Progress p = l.status.snapshot();
    std::lock_guard lock(*seenMutex);
    seen->push_back({method, p.file, p.done, p.total});
  };
  for (const auto& e : expected) {
    svc.on("HEAD /game/blob/" + e.sha256, [note, store, h = e.sha256](const FakeRequest&) {
      note("HEAD");
      return FakeReply{store->has(h) ? 200 : 404, ""};
    });
    svc.on("PUT /api/admin/blob/" + e.sha256, [note, store, h = e.sha256](const FakeRequest& r) {
      note("PUT");
      if (r.bodySha256 != h) return FakeReply{400, "hash mismatch"};
      std::lock_guard lock(store->mutex);
      store->stored.insert(h);
      return FakeReply{200, "{\"ok\":true}"};
    });
  }
  // The service serves the last release posted as its current one.
  auto current = std::make_shared<std::string>();
  svc.on("POST /api/admin/release", [current, seenMutex](const FakeRequest& r) {
    std::lock_guard lock(*seenMutex);
    *current = r.body.substr(std::string("{\"manifest\":").size(), r.body.size() - std::string("{\"manifest\":}").size());
    return FakeReply{200, "{\"ok\":true}"};
  });
  svc.on("GET /game/manifest.json", [current, seenMutex](const FakeRequest&) {
    std::lock_guard lock(*seenMutex);
    return current->empty() ? FakeReply{404, "{}"} : FakeReply{200, *current, "application/json"};
  });

  l.status.update([](Progress& p) {
    p.checked = true;
    p.error = "an old failure";
    p.note = "an old note";
    p.remoteVersion = "v9";
    p.needBytes = 5;
    p.needFiles = 1;
  });
  std::tm before = localNow();
  auto reply = l.publisher.apiPublish(post(publishBody(dir, "owner-token")));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Every field starts afresh, but "checked" keeps its value.
  EXPECT_NE(reply.body.find("\"progress\":{\"state\":\"publishing\",\"done\":0,\"total\":0,\"file\":\"\",\"speed\":0,"
                            "\"error\":\"\",\"errorKind\":\"\",\"remoteVersion\":\"\",\"needBytes\":0,\"needFiles\":0,\"fetchBytes\":0,\"checked\":true,"
                            "\"note\":\"\",\"offline\":false,\"inFlight\":0}"),
            std::string::npos)
      << reply.body;
  Progress p = testing::waitForTask(l.status);
  std::tm after = localNow();
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.note, "הגרסה פורסמה");
  // The figures count the bytes to upload (the blobs the service lacks, each once), not the folder's size.
  EXPECT_EQ(p.total, toUpload);
  EXPECT_EQ(p.done, toUpload);
  EXPECT_EQ(p.speed, 0);
  EXPECT_TRUE(p.checked);

  // First one HEAD per distinct blob, with nothing counted yet; then the PUTs, done climbing blob by
  // blob towards the bytes to upload.
  std::vector<FileEntry> distinct;
  for (const auto& e : expected)
    if (e.path != copy.path) distinct.push_back(e);
  ASSERT_EQ(seen->size(), distinct.size() + distinct.size() - 1) << "a HEAD each, a PUT for all but the big file";
  for (size_t i = 0; i < distinct.size(); i++) {
    EXPECT_EQ((*seen)[i].method, "HEAD");
    EXPECT_EQ((*seen)[i].file, distinct[i].path);
    EXPECT_EQ((*seen)[i].done, 0);
  }
  int64_t sum = 0;
  size_t at = distinct.size();
  for (const auto& e : distinct) {
    if (e.path == big.path) continue;
    EXPECT_EQ((*seen)[at].method, "PUT");
    EXPECT_EQ((*seen)[at].file, e.path);
    EXPECT_EQ((*seen)[at].done, sum);
    EXPECT_EQ((*seen)[at].total, toUpload);
    sum += e.size;
    at++;
  }

  // One PUT per distinct blob the service lacked, each with the file's bytes and the owner's token; and
  // one for the chunk list of the one file of at least 1 MiB, data/big.bin, whose entry names it (sent
  // although the service held the file's blob).
  int lists = 0;
  for (const auto& e : expected) {
    if (e.chunks.empty()) continue;
    lists++;
    EXPECT_EQ(e.path, "data/big.bin");
    EXPECT_EQ(svc.count("PUT /api/admin/blob/" + e.chunks), 1);
    // The list is the file's: its chunks sum to the file and hash its bytes in order.
    std::vector<chunking::Chunk> chunks;
    ASSERT_EQ(chunking::readChunkList(chunkListOf(published()[3].second), e.size, chunks), chunking::ListFault::none);
    EXPECT_GT(chunks.size(), 10u);
  }
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(countPuts(svc), int(expected.size()) - 2 + lists);
  for (const auto& r : svc.requests()) {
    if (r.method != "PUT") continue;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer owner-token");
    EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(r.target, "/api/admin/blob/" + r.bodySha256);
  }

  // The release: exactly the published files in byte order, the total, and the version of the local
  // minute followed by the digest's first six characters.
  ASSERT_EQ(svc.count("POST /api/admin/release"), 1);
  FakeRequest posted;
  for (const auto& r : svc.requests())
    if (r.method == "POST") posted = r;
  EXPECT_EQ(posted.headers.at("authorization"), "Bearer owner-token");
  EXPECT_EQ(posted.headers.at("content-type"), "application/json");
  std::string digest = releaseDigest(expected);
  std::string v1 = releaseVersion(before, digest), v2 = releaseVersion(after, digest);
  Manifest m;
  m.files = expected;
  m.filesNull = false;
  m.total = total;
  m.version = posted.body.find(v1) != std::string::npos ? v1 : v2;
  m.published = postedPublished(posted.body);  // ThePublishedTimeFollowsTheCurrentRelease checks its value
  EXPECT_GT(m.published, 0);
  EXPECT_EQ(posted.body, "{\"manifest\":" + manifestJSON(m) + "}");

  // A second publish of the same folder: the service's current release holds these very files, so
  // nothing is asked, uploaded or posted, and the record says so.
  int putsBefore = countPuts(svc);
  size_t seenBefore = seen->size();
  reply = l.publisher.apiPublish(post(publishBody(dir, "owner-token")));
  ASSERT_EQ(reply.status, 200) << reply.body;
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.note, "אין שינויים מהגרסה הנוכחית");
  EXPECT_EQ(p.total, 0);
  EXPECT_EQ(countPuts(svc), putsBefore);
  EXPECT_EQ(seen->size(), seenBefore);
  EXPECT_EQ(svc.count("POST /api/admin/release"), 1);

  // One changed file: only its blob is counted and uploaded, and a new release is posted.
  const std::string changed = "a, changed";
  svc.on("HEAD /game/blob/" + sha256Hex(changed), [store, h = sha256Hex(changed)](const FakeRequest&) {
    return FakeReply{store->has(h) ? 200 : 404, ""};
  });
  svc.on("PUT /api/admin/blob/" + sha256Hex(changed), [store, h = sha256Hex(changed)](const FakeRequest&) {
    std::lock_guard lock(store->mutex);
    store->stored.insert(h);
    return FakeReply{200, "{\"ok\":true}"};
  });
  writeFile(dir / "x/a.txt", changed);
  reply = l.publisher.apiPublish(post(publishBody(dir, "owner-token")));
  ASSERT_EQ(reply.status, 200) << reply.body;
  p = testing::waitForTask(l.status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(p.note, "הגרסה פורסמה");
  EXPECT_EQ(p.total, int64_t(changed.size()));
  EXPECT_EQ(countPuts(svc), putsBefore + 1);
  EXPECT_EQ(svc.count("POST /api/admin/release"), 2);
}

// The release carries its publishing time in UTC seconds, never earlier than one second after the
// service's current release: a machine whose clock is behind the last publisher's still publishes a
// later release. Without a current release (or one without the member), the machine's time.
TEST(PublishRelease, ThePublishedTimeFollowsTheCurrentRelease) {
  const Files files = {{"Game.exe", "MZ"}, {"web/index.html", "<html>"}};
  const auto entries = entriesOf(files);
  const int64_t now = int64_t(std::time(nullptr));
  struct Case {
    const char* name;
    std::optional<std::string> current;  // the service's current manifest; nullopt: none (404)
    int64_t atLeast, atMost;            // bounds of the posted time; 0: now, as measured around the publish
  } cases[] = {
      {"no current release", std::nullopt, 0, 0},
      {"the current release an hour ahead of this clock",
       "{\"version\":\"2026.12.15-1432-aaaaaa\",\"files\":[],\"total\":0,\"published\":" + std::to_string(now + 3600) + "}",
       now + 3601, now + 3601},
      {"the current release a day ago", "{\"version\":\"v\",\"files\":[],\"total\":0,\"published\":" +
       std::to_string(now - 86400) + "}", 0, 0},
      {"the current release without a time", "{\"version\":\"v\",\"files\":[],\"total\":0}", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path dir = f.root / "rel";
    for (const auto& [path, content] : files) writeFile(dir / path, content);
    serveStore(svc, entries);
    if (c.current)
      svc.on("GET /game/manifest.json", [text = *c.current](const FakeRequest&) {
        return FakeReply{200, text, "application/json"};
      });
    const int64_t before = int64_t(std::time(nullptr));
    ASSERT_EQ(f.launcher->publisher.apiPublish(post(publishBody(dir, "t"))).status, 200);
    Progress p = testing::waitForTask(f.launcher->status);
    const int64_t after = int64_t(std::time(nullptr));
    ASSERT_EQ(p.state, "done") << p.error;
    std::string body;
    for (const auto& r : svc.requests())
      if (r.method == "POST") body = r.body;
    const int64_t published = postedPublished(body);
    EXPECT_GE(published, c.atLeast ? c.atLeast : before) << body;
    EXPECT_LE(published, c.atMost ? c.atMost : after) << body;
  }
}

TEST(PublishRelease, FailuresEndInTheirTextsAndNothingIsRetried) {
  const Files files = {{"Game.exe", "MZ"}, {"web/index.html", "<html>"}};
  const auto entries = entriesOf(files);
  const std::string game = "/api/admin/blob/" + entries[0].sha256;
  FakeReply dropped{200, "accepted"};
  dropped.sendBytes = 2;
  dropped.dropAfterSend = true;
  struct Case {
    const char* name;
    std::string methodPath;
    FakeReply reply;
    std::string error;  // "" : a transport failure's text
    int posts;
  } cases[] = {
      {"blob refused", "PUT " + game, FakeReply{401, "{\"error\":\"unauthorized\"}", "application/json"},
       "העלאת Game.exe נכשלה: {\"error\":\"unauthorized\"}", 0},
      {"long refusal", "PUT " + game, FakeReply{500, std::string(5000, 'e')},
       "העלאת Game.exe נכשלה: " + std::string(2048, 'e'), 0},
      {"blob upload cut", "PUT " + game, dropped, "", 0},
      {"release refused", "POST /api/admin/release", FakeReply{403, "not an admin"}, "פרסום נכשל: not an admin", 1},
      {"release cut", "POST /api/admin/release", dropped, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path dir = f.root / "rel";
    for (const auto& [path, content] : files) writeFile(dir / path, content);
    serveStore(svc, entries);
    svc.on(c.methodPath, [r = c.reply](const FakeRequest&) { return r; });
    ASSERT_EQ(f.launcher->publisher.apiPublish(post(publishBody(dir, "t"))).status, 200);
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    if (c.error.empty()) {
      EXPECT_FALSE(p.error.empty());
      EXPECT_EQ(p.error.find("נכשל"), std::string::npos) << p.error;
    } else {
      EXPECT_EQ(p.error, c.error);
    }
    EXPECT_EQ(svc.count(c.methodPath), 1);
    EXPECT_EQ(svc.count("POST /api/admin/release"), c.posts);
  }
}

TEST(PublishRelease, AFileGoneBeforeItsUploadEndsThePublishWithTheFileSystemsText) {
  FakeService svc;
  LauncherFixture f(svc.url());
  fs::path dir = f.root / "rel";
  const Files files = {{"Game.exe", "MZ"}, {"web/index.html", "<html>"}};
  for (const auto& [path, content] : files) writeFile(dir / path, content);
  const auto entries = entriesOf(files);
  serveStore(svc, entries);
  // Between the hashing and the upload the file disappears.
  svc.on("HEAD /game/blob/" + entries[0].sha256, [dir](const FakeRequest&) {
    fs::remove(dir / "Game.exe");
    return FakeReply{404, ""};
  });
  ASSERT_EQ(f.launcher->publisher.apiPublish(post(publishBody(dir, "t"))).status, 200);
  Progress p = testing::waitForTask(f.launcher->status);
  EXPECT_EQ(p.state, "error");
  EXPECT_EQ(p.error, "cannot open " + (dir / "Game.exe").string() + ": No such file or directory");
  EXPECT_EQ(countPuts(svc), 0);
  EXPECT_EQ(svc.count("POST /api/admin/release"), 0);
}

TEST(PublishRelease, AnUninstallDuringAPublishLeavesItRunning) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  fs::path dir = f.root / "rel";
  const Files files = {{"Game.exe", "MZ"}, {"web/index.html", "<html>"}};
  for (const auto& [path, content] : files) writeFile(dir / path, content);
  const auto entries = entriesOf(files);
  serveStore(svc, entries);
  FakeReply slow{200, "{}"};
  slow.delay = std::chrono::milliseconds(300);
  svc.on("POST /api/admin/release", [slow](const FakeRequest&) { return slow; });

  ASSERT_EQ(l.publisher.apiPublish(post(publishBody(dir, "t"))).status, 200);
  for (int i = 0; i < 400 && svc.count("POST /api/admin/release") == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto reply = l.installer.apiUninstall(post("{}"));
  EXPECT_NE(reply.body.find("\"state\":\"publishing\""), std::string::npos) << reply.body;
  Progress p = testing::waitForTask(l.status);
  EXPECT_EQ(p.state, "done");
  EXPECT_EQ(p.note, "הגרסה פורסמה");
}

TEST(PublishRequest, RefusesBadRequestsAndMissingFoldersAndWhileBusy) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  fs::path good = f.root / "good";
  writeFile(good / "Game.exe", "MZ");
  writeFile(good / "web" / "index.html", "<html>");
  fs::path noGame = f.root / "no-game";
  writeFile(noGame / "web" / "index.html", "<html>");
  fs::path indexFolder = f.root / "index-folder";
  writeFile(indexFolder / "Game.exe", "MZ");
  fs::create_directories(indexFolder / "web" / "index.html");
  fs::path noWeb = f.root / "no-web";
  writeFile(noWeb / "Game.exe", "MZ");

  const std::string bad = "bad request\n";
  const std::string notRelease = "בתיקייה צריכים להיות Game.exe ותיקיית web\n";
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"", 400, bad},
      {"not json", 400, bad},
      {"[1]", 400, bad},
      {"{\"dir\":5,\"token\":\"t\"}", 400, bad},
      {publishBody(good, ""), 400, bad},
      {publishBody("", "t"), 400, bad},
      {"{\"token\":\"t\"}", 400, bad},
      {publishBody(good, "t") + std::string(9000, ' '), 200, ""},  // cut at the limit, but whole
      {"{\"dir\":\"" + good.string() + "\",\"token\":\"" + std::string(9000, 't') + "\"}", 400, bad},  // cut
      {publishBody(good, "t\r\nX-Injected: 1"), 400, bad},
      {publishBody(f.root / "missing", "t"), 400, notRelease},
      {publishBody(noGame, "t"), 400, notRelease},
      {publishBody(indexFolder, "t"), 400, notRelease},
      {publishBody(noWeb, "t"), 400, notRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    // Busy, then idle: a valid request is refused while a download or publish runs.
    for (const char* state : {"downloading", "publishing", "idle"}) {
      l.status.update([&](Progress& p) {
        p = Progress{};
        p.state = state;
        p.error = "kept";
      });
      auto reply = l.publisher.apiPublish(post(c.body.substr(0, kPublishBodyLimit)));
      bool busy = std::string(state) != "idle";
      if (c.status == 200 && busy) {
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body, "busy\n");
      } else {
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) {
          EXPECT_EQ(reply.body, c.reply);
        }
      }
      if (c.status != 200 || busy) {
        Progress p = l.status.snapshot();
        EXPECT_EQ(p.state, state);
        EXPECT_EQ(p.error, "kept");
      }
      if (!busy) testing::waitForTask(l.status);
    }
  }
  // Only the one valid request reached the service (and found nothing there to accept it).
  EXPECT_EQ(svc.count("HEAD /game/blob/" + sha256Hex("MZ")), 1);
}

struct LauncherCase {
  const char* name;
  std::string body;
  int status;
  std::string reply;
  int puts;
};

TEST(PublishLauncher, ChecksThePackageAndPassesOnTheServicesAnswer) {
  FakeService svc;
  LauncherFixture f(svc.url());
  Launcher& l = *f.launcher;
  const fs::path dir = f.root / "packages";
  const std::string zip = packageZip("MZ the launcher");
  const std::string bigZip = packageZip(bigContent(3 << 20), "1.5.0");
  const std::string description = "{\"version\":\"1.4.2\"}";
  writeFile(dir / "launcher.zip", zip);
  writeFile(dir / "big.zip", bigZip);
  writeFile(dir / "pk.zip", "PK\x03\x04 not really a zip");
  writeFile(dir / "cut.zip", zip.substr(0, zip.size() - 30));
  writeFile(dir / "bare.zip", zipOf({{"tavu-launcher.exe", "MZ"}}));
  writeFile(dir / "deflated.zip", zipOf({{"tavu-launcher.exe", "MZ"}, {"launcher.json", description, 8}}));
  writeFile(dir / "huge.zip", zipOf({{"tavu-launcher.exe", "MZ"}, {"launcher.json", std::string(70000, ' ')}}));
  writeFile(dir / "notes.txt", "hello");
  writeFile(dir / "empty.zip", "");
  writeFile(dir / "one.zip", "P");
  fs::create_directories(dir / "folder.zip");
  auto body = [&](const std::string& name, const std::string& token = "tok") {
    net::Json j = net::Json::object();
    j["file"] = name.empty() ? "" : (dir / name).string();
    j["token"] = token;
    return net::encodeJSON(j).value();
  };

  const std::string notZip = "צריך לבחור קובץ zip\n";
  std::vector<std::pair<FakeReply, LauncherCase>> cases = {
      {FakeReply{}, {"not json", "nope", 400, "bad request\n", 0}},
      {FakeReply{}, {"no file", body(""), 400, "bad request\n", 0}},
      {FakeReply{}, {"header injection", body("launcher.zip", "t\nX: y"), 400, "bad request\n", 0}},
      {FakeReply{}, {"missing", body("missing.zip"), 400, notZip, 0}},
      {FakeReply{}, {"text file", body("notes.txt"), 400, notZip, 0}},
      {FakeReply{}, {"empty", body("empty.zip"), 400, notZip, 0}},
      {FakeReply{}, {"one byte", body("one.zip"), 400, notZip, 0}},
      {FakeReply{}, {"folder", body("folder.zip"), 400, notZip, 0}},
      // The description is read out of the zip before anything is sent.
      {FakeReply{}, {"PK, not a zip", body("pk.zip"), 400, notZip, 0}},
      {FakeReply{}, {"a zip cut short", body("cut.zip"), 400, notZip, 0}},
      {FakeReply{}, {"no description", body("bare.zip"), 400, "בחבילת הלאנצ'ר חסר תיאור החבילה launcher.json\n", 0}},
      {FakeReply{}, {"a compressed description", body("deflated.zip"), 400, "תיאור החבילה launcher.json צריך להישמר בלי דחיסה\n", 0}},
      {FakeReply{}, {"a description over 64 KiB", body("huge.zip"), 400, "תיאור החבילה launcher.json גדול מדי\n", 0}},
      {FakeReply{200, "{}"},
       {"accepted", body("launcher.zip"), 200,
        "{\"ok\":true,\"size\":" + std::to_string(zip.size()) + ",\"version\":\"1.4.2\"}\n", 1}},
      {FakeReply{200, "{}"},
       {"accepted big", body("big.zip"), 200,
        "{\"ok\":true,\"size\":" + std::to_string(bigZip.size()) + ",\"version\":\"1.5.0\"}\n", 1}},
      {FakeReply{401, "{\"error\":\"unauthorized\"}", "application/json"},
       {"refused", body("launcher.zip"), 401, "{\"error\":\"unauthorized\"}\n", 1}},
      {FakeReply{201, "created"}, {"201 is a refusal", body("launcher.zip"), 201, "created\n", 1}},
      {FakeReply{500, std::string(3000, 'e')}, {"long refusal", body("launcher.zip"), 500, std::string(2048, 'e') + "\n", 1}},
  };
  int puts = 0;
  for (const auto& [service, c] : cases) {
    SCOPED_TRACE(c.name);
    svc.on("PUT /api/admin/launcher", [r = service](const FakeRequest&) { return r; });
    auto reply = l.publisher.apiPublishLauncher(post(c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    puts += c.puts;
    EXPECT_EQ(svc.count("PUT /api/admin/launcher"), puts);
  }
  for (const auto& r : svc.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
    EXPECT_EQ(r.headers.at("content-type"), "application/zip");
    EXPECT_TRUE(r.bodySha256 == sha256Hex(zip) || r.bodySha256 == sha256Hex(bigZip));
    // No signing key in the data folder: the package goes out unsigned.
    EXPECT_EQ(r.headers.count("x-release-signature"), 0u);
  }
  EXPECT_EQ(svc.requests()[1].bodySha256, sha256Hex(bigZip));

  // The token is not examined: an empty one is sent, and the service decides.
  svc.on("PUT /api/admin/launcher", [](const FakeRequest& r) {
    auto h = r.headers.find("authorization");
    return FakeReply{401, h == r.headers.end() ? "no header" : "got [" + h->second + "]"};
  });
  auto reply = l.publisher.apiPublishLauncher(post(body("launcher.zip", "")));
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "got [Bearer]\n");  // "Bearer " alone; the service's parser drops the trailing space
  EXPECT_EQ(l.status.snapshot().state, "idle");  // no task, no record
}

TEST(PublishLauncher, NoReplyFromTheServiceIs502WithTheTransportText) {
  LauncherFixture f("http://127.0.0.1:1");
  writeFile(f.root / "l.zip", packageZip("MZ"));
  auto reply =
      f.launcher->publisher.apiPublishLauncher(post("{\"file\":\"" + (f.root / "l.zip").string() + "\",\"token\":\"t\"}"));
  EXPECT_EQ(reply.status, 502);
  EXPECT_GT(reply.body.size(), 1u);
  EXPECT_EQ(reply.body.find("Couldn't connect"), 0u) << reply.body;
}

TEST(PublishRelease, ALinkInTheReleaseFolderFailsBeforeAnyUpload) {
  struct Case {
    const char* name;
    std::string link;  // relative to the release folder
    bool folder;
    std::string error;
  } cases[] = {
      {"Game.exe itself", "Game.exe", false, "הפרסום נכשל: Game.exe הוא קישור"},
      {"a folder deep inside", "web/assets/lib", true, "הפרסום נכשל: web/assets/lib הוא קישור"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path dir = f.root / "rel";
    fs::path outside = f.root / "outside";
    writeFile(outside / "real.exe", "MZ");
    writeFile(dir / "web" / "index.html", "<html>");
    writeFile(dir / "web" / "assets" / "app.js", "js");
    if (c.link != "Game.exe") writeFile(dir / "Game.exe", "MZ");
    if (c.folder)
      fs::create_directory_symlink(outside, dir / c.link);
    else
      fs::create_symlink(outside / "real.exe", dir / c.link);
    ASSERT_EQ(f.launcher->publisher.apiPublish(post(publishBody(dir, "t"))).status, 200);
    Progress p = testing::waitForTask(f.launcher->status);
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, c.error);
    EXPECT_TRUE(svc.requests().empty());  // not one blob asked for or sent
  }
}

TEST(PublishLauncher, AStatusOutsideHttpsRangeIsPassedOnAs502) {
  // A service that answers with a status line no HTTP server sends.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread hostile([listener] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[65536];
    ::recv(c, buf, sizeof buf, 0);  // the request's head; the body is not waited for
    std::string reply = "HTTP/2 99999 Odd\r\nContent-Length: 4\r\n\r\nodd!";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  });
  LauncherFixture f("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  writeFile(f.root / "l.zip", packageZip("MZ"));
  auto reply =
      f.launcher->publisher.apiPublishLauncher(post("{\"file\":\"" + (f.root / "l.zip").string() + "\",\"token\":\"t\"}"));
  hostile.join();
  ::close(listener);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, "odd!\n");  // the reply did arrive: the status, not the transport, made it 502
}

}  // namespace
}  // namespace tavu::publish
