// Releases, blobs and the launcher package over real sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "common/chunk_list.h"
#include "crypto.h"
#include "messages.h"
#include "test_support.h"

namespace tavu::svc::test {

// A whole zip archive of 127 bytes holding one stored file, tavu.txt (test_support.cpp).
std::string smallZip();
namespace {

namespace fs = std::filesystem;

// Runs every test over HTTP against a TestService of its own, so nothing a test stores or
// publishes is seen by the next one. Tests upload blobs with putBlob first and then name them in a
// manifest given to postRelease, because a release whose blobs are not stored is refused. Most of
// them are tables of cases posted in order to the same service, so state carries over from row to
// row within a test.
class ReleaseTest : public ::testing::Test {
 protected:
  TestService svc;
  // Must stay below svc: members are initialised in declaration order, and this initialiser
  // already talks to the service.
  std::string admin = svc.adminToken();

  // Name and content are separate so that a case can upload bytes under an address that is not
  // their hash. The token is a parameter too, for the cases without rights.
  Reply putBlob(const std::string& name, const std::string& content, const Headers& auth) {
    Headers h = auth;
    h.push_back("Content-Type: application/octet-stream");
    return request("PUT", svc.url("/api/admin/blob/" + name), content, h);
  }
  // Sends no signature header, so releases posted here take the unsigned path and are served in
  // the service's own compact form, not as the posted bytes.
  Reply postRelease(const nlohmann::json& manifest) {
    return postJson(svc.url("/api/admin/release"), {{"manifest", manifest}}, bearer(admin));
  }
};

TEST_F(ReleaseTest, BlobUploadCases) {
  std::string content = "the content of Game.exe";
  std::string sum = sha256Hex(content);
  std::string player = svc.signIn("someone");
  struct Case {
    const char* what;
    std::string name;
    Headers auth;
    int status;
    std::string error;  // "" on success
    // Whether the blob at `sum` exists after this row. The state accumulates: the rows expecting
    // false must come before the first good upload.
    bool stored;
  };
  const Case cases[] = {
      {"no token", sum, {}, 401, msg::kSignInAgain, false},
      {"player, not admin", sum, bearer(player), 403, msg::kNotAdmin, false},
      {"content differs from the address", sha256Hex("other"), bearer(admin), 400,
       msg::kBlobMismatch, false},
      {"uppercase address", [&] {
         // Same hash, same length, capitals only: the address has to be refused for its spelling,
         // not matched to the lowercase one.
         std::string up = sum;
         for (auto& c : up) c = static_cast<char>(std::toupper(c));
         return up;
       }(), bearer(admin), 400, msg::kBadBlobName, false},
      {"short address", sum.substr(1), bearer(admin), 400, msg::kBadBlobName, false},
      {"good upload", sum, bearer(admin), 200, "", true},
      {"same blob again", sum, bearer(admin), 200, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = putBlob(c.name, content, c.auth);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), c.error);
    // Asks for `sum` in every row, whatever address the row uploaded to, so a refused upload that
    // still stored the content under its real hash would show up here.
    EXPECT_EQ(request("HEAD", svc.url("/game/blob/" + sum)).status, c.stored ? 200 : 404);
    // Nothing is left half-stored: the temporary folder is empty after every request.
    EXPECT_EQ(filesIn(svc.dataDir() + "/data/tmp"), 0);
  }
  // Two uploads succeeded, but the address is the hash of the content, so both end in the same
  // file.
  EXPECT_EQ(filesIn(svc.dataDir() + "/data/blobs"), 1);
  Reply blob = get(svc.url("/game/blob/" + sum));
  EXPECT_EQ(blob.status, 200);
  EXPECT_EQ(blob.body, content);
  EXPECT_EQ(blob.headers["content-length"], std::to_string(content.size()));
  EXPECT_EQ(blob.headers["content-type"], "application/octet-stream");
}

TEST_F(ReleaseTest, BlobReadCases) {
  struct Case {
    std::string name;
    int status;
  };
  // A well-formed hash that is not stored gives 404. Anything else gives 400: wrong characters,
  // capitals, or 63 digits in place of 64.
  const Case cases[] = {
      {std::string(64, 'a'), 404},
      {"not-a-hash", 400},
      {std::string(64, 'A'), 400},
      {std::string(63, 'a'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get(svc.url("/game/blob/" + c.name)).status, c.status);
    // HEAD has to agree with GET, also for the refusals.
    EXPECT_EQ(request("HEAD", svc.url("/game/blob/" + c.name)).status, c.status);
  }
}

TEST_F(ReleaseTest, BlobOverTheLimitIsRefusedBeforeStoring) {
  // A second service with a limit of 1000 bytes; the fixture's own keeps its usual limit.
  TestService small([](Config& c) { c.maxBlobBytes = 1000; });
  std::string token = small.adminToken();
  std::string content(5000, 'x');
  // The address is the true hash and the token an admin's, so the 5000 bytes against a limit of
  // 1000 are the one reason left for a refusal.
  Reply r = request("PUT", small.url("/api/admin/blob/" + sha256Hex(content)), content,
                    bearer(token));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.error(), msg::kTooLarge);
  EXPECT_EQ(filesIn(small.dataDir() + "/data/blobs"), 0);
  EXPECT_EQ(filesIn(small.dataDir() + "/data/tmp"), 0);
}

// Blobs are public content, served by a web server of their own (--blob-base) that runs as another
// user: the data folder can be passed through (not listed), the blob folders listed and the blobs read.
// The database, the uploads in progress and the rest stay the service's own. Modes left by older
// versions are mended at start.
TEST_F(ReleaseTest, BlobsAreReadableByOthersTheRestIsPrivate) {
  std::string content = "MZ public blob";
  std::string sum = sha256Hex(content);
  ASSERT_EQ(putBlob(sum, content, bearer(admin)).status, 200);
  const std::string data = svc.dataDir() + "/data";
  // Gives -1 for a path that does not exist, which matches no wanted mode and so fails the check
  // by itself. The mask 07777 keeps the set-id and sticky bits, so a stray one of those fails too.
  auto mode = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  };
  // A blob lies in a folder named by the first two digits of its hash. That folder needs its own
  // mode, or others could not reach the blob through it.
  const std::string blob = data + "/blobs/" + sum.substr(0, 2) + "/" + sum;
  struct Want {
    std::string path;
    int mode;
  };
  std::vector<Want> want = {
      {data, 0711},
      {data + "/blobs", 0755},
      {data + "/blobs/" + sum.substr(0, 2), 0755},
      {blob, 0644},
      {data + "/tmp", 0700},
      {data + "/instances", 0700},
      {data + "/launcher", 0700},
  };
  // The database file is expected only when no database URL is set.
  if (svc.database().url().empty()) want.push_back({data + "/tavu.db", 0600});
  auto check = [&] {
    for (const auto& w : want) EXPECT_EQ(mode(w.path), w.mode) << w.path;
  };
  // Run once before the modes are disturbed, to show that a fresh service creates them right, and
  // again after the restart, to show that it repairs them.
  check();
  // As an older version left them: everything private.
  for (const auto& path : {blob, data + "/blobs/" + sum.substr(0, 2), data + "/blobs", data})
    ASSERT_EQ(::chmod(path.c_str(), path == blob ? 0600 : 0700), 0);
  ::chmod((data + "/tmp").c_str(), 0755);
  // At this point the blob, its folders and the data folder are too closed while tmp is too open,
  // so the start has to both widen and narrow modes.
  svc.restart();
  check();
  EXPECT_EQ(get(svc.url("/game/blob/" + sum)).body, content);
}

TEST_F(ReleaseTest, ManifestBeforeTheFirstRelease) {
  Reply r = get(svc.url("/game/manifest.json"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), msg::kNoRelease);
}

TEST_F(ReleaseTest, ReleaseCases) {
  // 12 bytes, and the page below is 13. The sizes and totals written out in the cases rest on
  // these lengths, so changing either text means changing the numbers: 12 + 13 = 25 for the good
  // release.
  std::string exe = "MZ tiny game";
  std::string page = "<h1>TAVU</h1>";
  ASSERT_EQ(putBlob(sha256Hex(exe), exe, bearer(admin)).status, 200);
  ASSERT_EQ(putBlob(sha256Hex(page), page, bearer(admin)).status, 200);
  auto entry = [](const std::string& path, std::int64_t size, const std::string& sum) {
    return nlohmann::json{{"path", path}, {"size", size}, {"sha256", sum}};
  };
  // The total is passed in, not summed from the files, so that a case can state a wrong one.
  auto manifest = [&](nlohmann::json files, std::int64_t total) {
    return nlohmann::json{{"version", "2025.05.07-1200-abcdef"}, {"files", files}, {"total", total}};
  };
  std::int64_t total = static_cast<std::int64_t>(exe.size() + page.size());
  std::string missing = sha256Hex("never uploaded");
  struct Case {
    const char* what;
    nlohmann::json manifest;
    std::string error;
  };
  // Rows keep the other figures consistent so that the named fault is the one reported: the wrong
  // size 13 comes with a total of 13, and the missing blob with 12 + 5 = 17. Some rows also fix
  // the order of the checks: the one without a version has no Game.exe either, yet must be
  // answered with the version's message, and "../Game.exe" is reported as a bad path, not as a
  // missing Game.exe.
  const Case cases[] = {
      {"a blob is missing",
       manifest({entry("Game.exe", 12, sha256Hex(exe)), entry("web/a.js", 5, missing)}, 17),
       std::string(msg::kMissingBlob) + "web/a.js"},
      {"a size differs from the stored blob", manifest({entry("Game.exe", 13, sha256Hex(exe))}, 13),
       std::string(msg::kWrongBlobSize) + "Game.exe"},
      {"a path climbs out", manifest({entry("../Game.exe", 12, sha256Hex(exe))}, 12),
       "קובץ לא חוקי ברשימת הקבצים: ../Game.exe"},
      {"an absolute path", manifest({entry("/Game.exe", 12, sha256Hex(exe))}, 12),
       "קובץ לא חוקי ברשימת הקבצים: /Game.exe"},
      {"a wrong total", manifest({entry("Game.exe", 12, sha256Hex(exe))}, 99),
       "הגודל הכולל ברשימת הקבצים שגוי"},
      {"no version", nlohmann::json{{"files", nlohmann::json::array()}, {"total", 0}}, msg::kBadVersion},
      {"no Game.exe", manifest({entry("web/index.html", 13, sha256Hex(page))}, 13),
       msg::kNoGameExe},
      {"Game.exe only deeper down", manifest({entry("bin/Game.exe", 12, sha256Hex(exe))}, 12),
       msg::kNoGameExe},
      {"nothing at all", manifest(nlohmann::json::array(), 0), msg::kNoGameExe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = postRelease(c.manifest);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), c.error);
    // Holds for every row only because nothing has been accepted yet, so the good release has to
    // be posted after this loop.
    EXPECT_EQ(get(svc.url("/game/manifest.json")).status, 404);
  }

  nlohmann::json good =
      manifest({entry("Game.exe", 12, sha256Hex(exe)), entry("web/index.html", 13, sha256Hex(page))},
               total);
  Reply ok = postRelease(good);
  ASSERT_EQ(ok.status, 200) << ok.body;
  // nlohmann::json sorts object members by name, so the post carried files, total, version. The
  // text expected below starts with the version, which shows that the service writes the manifest
  // anew and does not echo the post.
  Reply served = get(svc.url("/game/manifest.json"));
  EXPECT_EQ(served.status, 200);
  // Compact, members in the launcher's order.
  EXPECT_EQ(served.body,
            "{\"version\":\"2025.05.07-1200-abcdef\",\"files\":[{\"path\":\"Game.exe\",\"size\":12,"
            "\"sha256\":\"" + sha256Hex(exe) + "\"},{\"path\":\"web/index.html\",\"size\":13,"
            "\"sha256\":\"" + sha256Hex(page) + "\"}],\"total\":25}");

  // A later refused release leaves the current one in place.
  EXPECT_EQ(postRelease(manifest({entry("x", 1, missing)}, 1)).status, 400);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).body, served.body);
}

// Chunk lists are checked when a release names them: each must be stored, be a list in the documented
// format for the file's size, and cut by known parameters; the service never reads the file itself.
TEST_F(ReleaseTest, ChunkListCases) {
  using namespace chunking;
  const ChunkParams& p = currentParams();
  std::string exe = "MZ tiny game";
  // A data file long enough for several chunks and for one over the maximum.
  std::string data;
  // Stops 100 KiB or more past the largest chunk, so one chunk cannot hold the file. The unsigned
  // product wraps modulo 2^32, which is well defined, so each run gets the same bytes: "0,",
  // "2654435761,", "1013904226," and so on.
  for (int i = 0; data.size() < p.maxSize + (100u << 10); i++) data += std::to_string(i * 2654435761u) + ",";
  const int64_t size = static_cast<int64_t>(data.size());
  ASSERT_EQ(putBlob(sha256Hex(exe), exe, bearer(admin)).status, 200);
  ASSERT_EQ(putBlob(sha256Hex(data), data, bearer(admin)).status, 200);
  // The empty file's blob is stored as well, so the case of a list for an empty file is refused
  // for its list and not for a missing blob.
  ASSERT_EQ(putBlob(sha256Hex(""), "", bearer(admin)).status, 200);
  Chunker chunker(p);
  chunker.update(data.data(), data.size());
  chunker.finish();
  const std::vector<Chunk> chunks = chunker.takeChunks();
  // Stops the test here if the cut gave too few chunks; the code below calls back() on this list
  // and changes its last entry.
  ASSERT_GT(chunks.size(), 2u);

  // A chunk with a made-up hash. That is enough for these lists, since the service compares sizes
  // and counts and does not hash the file's parts.
  auto chunkOf = [](uint32_t n) {
    Chunk c;
    c.size = n;
    c.sha256.fill(0x5a);
    return c;
  };
  // Lists, each stored under its hash.
  auto stored = [&](const std::string& blob) {
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
    // lambda that returns the hash.
    EXPECT_EQ(putBlob(sha256Hex(blob), blob, bearer(admin)).status, 200);
    return sha256Hex(blob);
  };
  const std::string good = stored(chunkListBlob(kParamsId, chunks));
  // The sound list with its last chunk one byte shorter, so the sizes add up to size - 1.
  std::vector<Chunk> short1 = chunks;
  short1.back().size -= 1;
  // Round brackets make this a count and a fill value: one chunk more than the file's size allows,
  // each of one byte. The count is what must be reported, whatever the sizes add up to.
  std::vector<Chunk> tooMany(size_t(maxChunkCount(p, size) + 1), chunkOf(1));
  // Covers the file with chunks of the smallest size and one remainder. With a size of 1000 and a
  // minimum of 300, say, that is three of 300 and one of 100; with a size of 900 the remainder is
  // 0 and is taken off again, as a chunk of no bytes has no place in the list. The remainder is
  // below the minimum, which the last chunk may be.
  std::vector<Chunk> repeated(size_t(size / p.minSize), chunkOf(p.minSize));
  repeated.push_back(chunkOf(uint32_t(size % p.minSize)));
  if (repeated.back().size == 0) repeated.pop_back();
  const std::string repeatedList = stored(chunkListBlob(kParamsId, repeated));

  // Builds a release whose total always fits, 12 for Game.exe plus dataSize, so a refusal comes
  // from the chunk list. An empty `list` leaves the "chunks" member out.
  auto release = [&](const std::string& list, int64_t dataSize, const std::string& dataSum) {
    nlohmann::json pack = {{"path", "data/pack.bin"}, {"size", dataSize}, {"sha256", dataSum}};
    if (!list.empty()) pack["chunks"] = list;
    return nlohmann::json{
        {"version", "2025.05.07-1200-abcdef"},
        {"files", {{{"path", "Game.exe"}, {"size", 12}, {"sha256", sha256Hex(exe)}}, pack}},
        {"total", 12 + dataSize}};
  };
  const std::string path = "data/pack.bin";
  struct Case {
    const char* what;
    nlohmann::json manifest;
    std::string error;
  };
  // The calls to stored() upload their lists while this table is built, before the first release
  // is posted. Each row breaks one thing: the oversized chunk is paired with size - maxSize - 1
  // bytes, so the sum is still right, and the blob that is no list is Game.exe, which is stored
  // and so cannot be reported as missing.
  const Case cases[] = {
      {"the list is not stored", release(sha256Hex("no such list"), size, sha256Hex(data)),
       msg::kMissingChunkList + path},
      {"sizes that do not sum to the file", release(stored(chunkListBlob(kParamsId, short1)), size, sha256Hex(data)),
       msg::kChunkSum + path},
      {"a chunk over the maximum",
       release(stored(chunkListBlob(kParamsId, {chunkOf(p.maxSize + 1), chunkOf(uint32_t(size) - p.maxSize - 1)})),
               size, sha256Hex(data)),
       msg::kChunkSize + path},
      {"more chunks than the size allows", release(stored(chunkListBlob(kParamsId, tooMany)), size, sha256Hex(data)),
       msg::kTooManyChunks + path},
      {"an unknown parameter id", release(stored(chunkListBlob(77, chunks)), size, sha256Hex(data)),
       msg::kChunkParams + path},
      {"a list for an empty file", release(stored(chunkListBlob(kParamsId, {})), 0, sha256Hex("")),
       msg::kChunksForEmpty + path},
      {"a blob that is no list", release(sha256Hex(exe), size, sha256Hex(data)), msg::kBadChunkList + path},
      {"a hash in capitals", release(std::string(64, 'A'), size, sha256Hex(data)), msg::kBadChunksMember + path},
      {"a hash too short", release("abc", size, sha256Hex(data)), msg::kBadChunksMember + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = postRelease(c.manifest);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(get(svc.url("/game/manifest.json")).status, 404);
  }
  // A "chunks" that is not a text is refused as well.
  nlohmann::json numeric = release(good, size, sha256Hex(data));
  // Entry 1 is the pack, as release() puts Game.exe first. The rest of the manifest is the one
  // accepted just below.
  numeric["files"][1]["chunks"] = 12;
  EXPECT_EQ(postRelease(numeric).error(), msg::kBadChunksMember + path);

  // A sound list: accepted, and the unsigned release's compact rewrite keeps the member after sha256.
  Reply ok = postRelease(release(good, size, sha256Hex(data)));
  ASSERT_EQ(ok.status, 200) << ok.body;
  std::string served = get(svc.url("/game/manifest.json")).body;
  EXPECT_NE(served.find("\"sha256\":\"" + sha256Hex(data) + "\",\"chunks\":\"" + good + "\"}"), std::string::npos)
      << served;
  // The entry without a list is written as before, without the member.
  EXPECT_NE(served.find("{\"path\":\"Game.exe\",\"size\":12,\"sha256\":\"" + sha256Hex(exe) + "\"}"),
            std::string::npos);
  // One chunk named again and again is a sound list.
  Reply again = postRelease(release(repeatedList, size, sha256Hex(data)));
  // Posted under the same version as the release before it: a version may be used again.
  EXPECT_EQ(again.status, 200) << again.body;
}

// Every release the launcher would refuse is refused here, with a 400 that names the fault; the
// releases next to them that the launcher installs are accepted.
TEST_F(ReleaseTest, ReleasesNoLauncherInstallsAreRefused) {
  std::string exe = "MZ tiny game";
  std::string page = "<h1>TAVU</h1>";
  ASSERT_EQ(putBlob(sha256Hex(exe), exe, bearer(admin)).status, 200);
  ASSERT_EQ(putBlob(sha256Hex(page), page, bearer(admin)).status, 200);
  const std::string version = "2025.05.07-1200-abcdef";
  // The expected messages are a prefix followed by the path exactly as posted, so these rows also
  // check that odd bytes come back unchanged in the reply.
  const std::string unsafe = "קובץ לא חוקי ברשימת הקבצים: ";
  // The rows using this show the reach of the rule: config.json and .manifest.json are reserved at
  // the root only, while a name ending in .part is refused in any folder. Capitals make no
  // difference.
  const std::string reserved = std::string(msg::kReservedPath);
  // The path reported is the second of the pair. Letters are compared without case beyond ASCII
  // too: É equals é, and capital sigma equals the final sigma. Accents still count, so É beside E
  // is accepted.
  const std::string twice = "קובץ מופיע פעמיים ברשימת הקבצים: ";
  const std::string badVersion = msg::kBadVersion;
  // A name of `ascii` letters and 96 two-byte Hebrew letters: 255 bytes with 63, 256 with 64.
  auto hebrew = [](int ascii) {
    // 96 letters of two bytes are 192 bytes, so 64 ASCII letters reach 256 with just 160
    // characters. A limit that counted characters would let that name through.
    std::string s(ascii, 'a');
    for (int i = 0; i < 96; i++) s += "\xD7\xA9";
    return s;
  };
  struct Case {
    const char* what;
    std::string version;
    std::vector<std::string> paths;  // beside Game.exe, each with the page's content
    std::string error;               // empty: accepted
  };
  // Some literals are split, as in "\xC2\xA0" "b.bin", because a hex escape takes in every hex
  // digit that follows it: joined up, the b would become part of the escape. The accepted rows sit
  // right at the limits; the longest version is 16 + 112 = 128 bytes, against 129 refused above.
  const Case cases[] = {
      {"a root config.json", version, {"config.json"}, reserved + "config.json"},
      {"a root CONFIG.JSON", version, {"CONFIG.JSON"}, reserved + "CONFIG.JSON"},
      {"the local manifest", version, {".manifest.json"}, reserved + ".manifest.json"},
      {"a part file", version, {"web/app.js.part"}, reserved + "web/app.js.part"},
      {"a PART file", version, {"web/app.js.PART"}, reserved + "web/app.js.PART"},
      {"a version of 256 bytes", std::string(256, '1'), {}, badVersion},
      {"a version of 129 bytes", std::string(129, '1'), {}, badVersion},
      {"a version with CR LF", "1\r\nX-Injected: 1", {}, badVersion},
      {"a version with ../", "../../etc", {}, badVersion},
      {"a version with markup", "<img src=x onerror=alert(1)>", {}, badVersion},
      {"a version with a quote and an ampersand", "1\"&2", {}, badVersion},
      {"a version with a space", "1 2", {}, badVersion},
      {"a 300-byte file name", version, {"web/" + std::string(300, 'n')}, unsafe + "web/" + std::string(300, 'n')},
      {"a 256-byte file name", version, {std::string(256, 'n')}, unsafe + std::string(256, 'n')},
      {"a 256-byte folder name", version, {std::string(256, 'd') + "/a"}, unsafe + std::string(256, 'd') + "/a"},
      {"a 256-byte name in two-byte letters", version, {hebrew(64)}, unsafe + hebrew(64)},
      {"a trailing no-break space", version, {"web/x.bin\xC2\xA0"}, unsafe + "web/x.bin\xC2\xA0"},
      {"a no-break space inside", version, {"web/a\xC2\xA0" "b.bin"}, unsafe + "web/a\xC2\xA0" "b.bin"},
      {"an ideographic space", version, {"web/a\xE3\x80\x80" "b"}, unsafe + "web/a\xE3\x80\x80" "b"},
      {"a zero-width space", version, {"web/a\xE2\x80\x8B" "b.bin"}, unsafe + "web/a\xE2\x80\x8B" "b.bin"},
      {"a zero-width joiner", version, {"web/a\xE2\x80\x8D" "b.bin"}, unsafe + "web/a\xE2\x80\x8D" "b.bin"},
      {"a right-to-left override", version, {"web/\xE2\x80\xAEgpj.exe"}, unsafe + "web/\xE2\x80\xAEgpj.exe"},
      {"a byte order mark", version, {"\xEF\xBB\xBFGame2.exe"}, unsafe + "\xEF\xBB\xBFGame2.exe"},
      {"a C1 control character", version, {"web/a\xC2\x85" "b"}, unsafe + "web/a\xC2\x85" "b"},
      {"a line separator", version, {"web/a\xE2\x80\xA8" "b"}, unsafe + "web/a\xE2\x80\xA8" "b"},
      {"É beside é", version, {"web/\xC3\x89.bin", "web/\xC3\xA9.bin"}, twice + "web/\xC3\xA9.bin"},
      {"a Greek capital beside a final sigma", version, {"web/\xCE\xA3", "web/\xCF\x82"}, twice + "web/\xCF\x82"},
      {"a Cyrillic pair", version, {"\xD0\x94/a", "\xD0\xB4/a"}, twice + "\xD0\xB4/a"},
      {"data/x.bin beside data\\x.bin", version, {"data/x.bin", "data\\x.bin"}, unsafe + "data\\x.bin"},
      {"a backslash alone", version, {"data\\x.bin"}, unsafe + "data\\x.bin"},
      // What the launcher installs: accepted.
      {"a version of 128 bytes", "2025.05.07-1200-" + std::string(112, 'a'), {}, ""},
      {"a version with + and _", "1.0.0+build_7", {}, ""},
      {"a 255-byte file name", version, {"web/" + std::string(255, 'n')}, ""},
      {"a 255-byte name in two-byte letters", version, {hebrew(63)}, ""},
      {"config.json in a folder", version, {"web/config.json"}, ""},
      {"a .manifest.json in a folder", version, {"web/.manifest.json"}, ""},
      {"a name that only starts with .part", version, {"web/x.partial"}, ""},
      {"Hebrew and an ASCII space", version, {"web/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D.txt"}, ""},
      {"É beside E", version, {"web/\xC3\x89.bin", "web/E.bin"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json files = nlohmann::json::array();
    files.push_back({{"path", "Game.exe"}, {"size", exe.size()}, {"sha256", sha256Hex(exe)}});
    for (const auto& p : c.paths) files.push_back({{"path", p}, {"size", page.size()}, {"sha256", sha256Hex(page)}});
    // Every extra path has the page's content, so two of them give 12 + 2 * 13 = 38. The same blob
    // may stand behind several paths.
    std::int64_t total = static_cast<std::int64_t>(exe.size() + c.paths.size() * page.size());
    // Read anew for each row, since an accepted row changes what is served. Until the first of
    // those it is the body of the 404 reply, and a refusal has to leave that unchanged as well.
    Reply before = get(svc.url("/game/manifest.json"));
    Reply r = postRelease({{"version", c.version}, {"files", files}, {"total", total}});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(get(svc.url("/game/manifest.json")).body, before.body);
    }
  }
}

// The publisher's "published" time is kept in the served manifest, and a release that carries one must
// be later than the current release's; releases without one are taken as before.
TEST_F(ReleaseTest, APublishedTimeMustBeLaterThanTheCurrentOne) {
  std::string exe = "MZ tiny game";
  ASSERT_EQ(putBlob(sha256Hex(exe), exe, bearer(admin)).status, 200);
  // `published` is any JSON value, so that a text or a negative number can be posted; nullopt
  // leaves the member out altogether.
  auto release = [&](const std::string& version, std::optional<nlohmann::json> published) {
    nlohmann::json m{{"version", version},
                     {"files", {{{"path", "Game.exe"}, {"size", 12}, {"sha256", sha256Hex(exe)}}}},
                     {"total", 12}};
    if (published) m["published"] = *published;
    return m;
  };
  // The exact text expected back: "published" is written last, after the total.
  const std::string first = "{\"version\":\"2026.12.15-1432-aaaaaa\",\"files\":[{\"path\":\"Game.exe\",\"size\":12,"
                            "\"sha256\":\"" + sha256Hex(exe) + "\"}],\"total\":12,\"published\":1797345120}";
  ASSERT_EQ(postRelease(release("2026.12.15-1432-aaaaaa", 1797345120)).status, 200);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).body, first);

  // The current release stays at 1797345120 through all rows, so 1797345119 is too early and the
  // same second is not late enough. The versions of these rows read later than the current one,
  // 1500 against 1432, which does not help them: the time decides, not the version.
  struct Case {
    const char* what;
    nlohmann::json manifest;
    std::string error;
  } refused[] = {
      {"published earlier", release("2026.12.15-1500-bbbbbb", 1797345119), msg::kNotLater},
      {"published in the same second", release("2026.12.15-1500-bbbbbb", 1797345120), msg::kNotLater},
      {"not a number", release("2026.12.15-1500-bbbbbb", "1797345180"), "זמן הפרסום ברשימת הקבצים לא תקין"},
      {"zero", release("2026.12.15-1500-bbbbbb", 0), "זמן הפרסום ברשימת הקבצים לא תקין"},
      {"negative", release("2026.12.15-1500-bbbbbb", -5), "זמן הפרסום ברשימת הקבצים לא תקין"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Reply r = postRelease(c.manifest);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(get(svc.url("/game/manifest.json")).body, first);
  }

  // A minute later, with an earlier-looking version (a publisher two time zones west): taken.
  Reply later = postRelease(release("2026.12.15-1233-cccccc", 1797345180));
  ASSERT_EQ(later.status, 200) << later.body;
  // The closing brace in the search text pins the member to the end of the manifest.
  EXPECT_NE(get(svc.url("/game/manifest.json")).body.find("\"published\":1797345180}"), std::string::npos);
  // Without the member, as before; and after such a release, any published time is taken.
  ASSERT_EQ(postRelease(release("2026.12.15-1234-dddddd", std::nullopt)).status, 200);
  EXPECT_EQ(get(svc.url("/game/manifest.json")).body.find("published"), std::string::npos);
  // 1000 lies far below the 1797345180 accepted two releases ago. The comparison is with the
  // current release alone, and that one carries no time.
  EXPECT_EQ(postRelease(release("2026.12.15-1235-eeeeee", 1000)).status, 200);
}

TEST_F(ReleaseTest, ReleaseNeedsAdmin) {
  std::string player = svc.signIn("someone");
  // An admin would get a 400 for this manifest, as it has no Game.exe. The 401 and 403 therefore
  // show that the caller's rights are checked before the content.
  nlohmann::json body = {{"manifest", {{"version", "1"}, {"files", nlohmann::json::array()}, {"total", 0}}}};
  EXPECT_EQ(postJson(svc.url("/api/admin/release"), body).status, 401);
  EXPECT_EQ(postJson(svc.url("/api/admin/release"), body, bearer(player)).status, 403);
}

TEST_F(ReleaseTest, LauncherPackageCases) {
  Reply none = get(svc.url("/download"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.error(), msg::kNoLauncher);

  const std::string zip = smallZip();
  // The same archive with its central directory saying the file starts elsewhere.
  std::string moved = zip;
  // The central directory starts at byte 51, after a 30-byte local header, the 8-byte name and 13
  // bytes of content. Offset 42 in its entry is the low byte of the local header's position, so
  // the entry now points to byte 16 while the header is at 0.
  moved[51 + 42] = '\x10';
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // The cuts follow the layout of the 127 bytes: the central directory fills 51 to 104 and the end
  // record the last 22, so cutting at 51, 100 and 120 loses the whole directory, part of it, or
  // part of the end record.
  const Case cases[] = {
      {"text file", "hello, not a zip", 400},
      {"one byte", "P", 400},
      {"empty", "", 400},
      {"PK without a zip record", "PKxx-something", 400},
      {"a local header and nothing else", std::string("PK\x03\x04", 4) + std::string(100, 'z'), 400},
      {"cut before its central directory", zip.substr(0, 51), 400},
      {"cut inside its central directory", zip.substr(0, 100), 400},
      {"cut in its last record", zip.substr(0, 120), 400},
      {"a directory pointing elsewhere", moved, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headers h = bearer(admin);
    h.push_back("Content-Type: application/zip");
    Reply r = request("PUT", svc.url("/api/admin/launcher"), c.body, h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error(), msg::kNotZip);
    // A refused upload must not become the download, not even in part.
    EXPECT_EQ(get(svc.url("/download")).status, 404);
  }
  // A whole zip, but no launcher package: what it must hold is in launcher_package_test.cpp.
  Headers h = bearer(admin);
  Reply whole = request("PUT", svc.url("/api/admin/launcher"), zip, h);
  EXPECT_EQ(whole.status, 400);
  // Another message than in the loop: the archive passes the zip check and is refused for what it
  // holds.
  EXPECT_EQ(whole.error(), msg::kPackageNoExe);
  const std::string package = launcherZip();
  EXPECT_EQ(request("PUT", svc.url("/api/admin/launcher"), package, h).status, 200);
  Reply dl = get(svc.url("/download"));
  EXPECT_EQ(dl.status, 200);
  // The package is served byte for byte as uploaded, not packed again.
  EXPECT_EQ(dl.body, package);
  EXPECT_EQ(dl.headers["content-type"], "application/zip");
  // Covers the refused uploads above as well as the accepted one: none may leave a temporary file
  // behind.
  EXPECT_EQ(filesIn(svc.dataDir() + "/data/tmp"), 0);
}

}  // namespace
}  // namespace tavu::svc::test
