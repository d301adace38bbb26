// Chunked updates against a scripted service: only the changed chunks come, as ranges of the file's blob;
// a server that answers ranges whole, lying chunks, a broken-off range, a bad list, and a launcher that
// fetches whole files only.
#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "common/chunk_list.h"
#include "common/chunking.h"
#include "common/ecdsa.h"
#include "common/sha256.h"
#include "core/manifest.h"
#include "core/texts.h"
#include "install/api.h"
#include "install/blob_writer.h"
#include "install/chunked.h"
#include "install/journal.h"
#include "install/paths.h"
#include "platform/files.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/release.h"

namespace tavu::install {
namespace {

namespace fs = std::filesystem;
using testing::blobReply;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::Files;
using testing::LauncherFixture;
using testing::pattern;
using testing::post;

using testing::slurp;
using testing::writeFile;

std::string listOf(const std::string& content) {
  chunking::Chunker chunker(chunking::currentParams());
  chunker.update(content.data(), content.size());
  chunker.finish();
  return chunking::chunkListBlob(chunking::kParamsId, chunker.chunks());
}

// A release whose files of at least 1 MiB name their chunk lists, as the publisher makes it; the lists
// go to `lists`.
Manifest chunkedRelease(const std::string& version, const Files& files, std::vector<std::string>& lists) {
  Manifest m = testing::release(version, files);
  for (size_t i = 0; i < files.size(); i++) {
    if (int64_t(files[i].second.size()) < chunking::kChunkThreshold) continue;
    lists.push_back(listOf(files[i].second));
    m.files[i].chunks = sha256Hex(lists.back());
  }
  return m;
}

// Publishes `m`, its files and its lists.
void serve(FakeService& svc, const Manifest& m, const Files& files, const std::vector<std::string>& lists) {
  testing::serve(svc, m, files);
  svc.serveBlobs(lists);
}

// The Range headers of the requests for one blob ("-" for none), and the body bytes they were sent.
// Of the requests from the `from`th on.
std::vector<std::string> rangesAsked(const FakeService& svc, const std::string& sha, size_t from = 0) {
  std::vector<std::string> out;
  const auto requests = svc.requests();
  for (size_t i = from; i < requests.size(); i++)
    if (requests[i].target == "/game/blob/" + sha)
      out.push_back(requests[i].headers.count("range") ? requests[i].headers.at("range") : "-");
  return out;
}

Timings steadyTimings() {
  Timings t = testing::fastTimings();
  t.blobStallLimit = Millis(5000);
  return t;
}

// An installed release v1, and v2 to update to.
struct Pair {
  Files v1, v2;
};

const std::string kPack = pattern(3 << 20, 5);      // a data pack
const std::string kOther = pattern(2 << 20, 6);     // another large file
std::string packV2() {
  std::string s = kPack;
  s.replace(500000, 400000, pattern(400000, 9));  // an asset replaced: a range of several chunks
  s.insert(1500000, pattern(5000, 7));  // bytes inserted: everything after shifts
  s.replace(2800000, 3000, pattern(3000, 8));
  return s;
}

// Installs `v1` through the launcher (so its record and chunk folder are what an install leaves), then
// publishes `v2`.
void installFirst(FakeService& svc, LauncherFixture& f, const Files& v1) {
  std::vector<std::string> lists;
  Manifest m = chunkedRelease("v1", v1, lists);
  serve(svc, m, v1, lists);
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
}

// The launcher with v1 of the pack installed, and v2 of it published; `useChunks` false makes a launcher that
// fetches whole files only.
struct PackUpdate {
  explicit PackUpdate(bool useChunks = true)
      : f(svc.url(), steadyTimings(), 47299, {}, kParallelTransfers, useChunks) {
    installFirst(svc, f, {{"data/pack.bin", kPack}});
    m = chunkedRelease("v2", v2, lists);
    serve(svc, m, v2, lists);
  }
  // Runs the update to its end.
  Progress update() {
    f.launcher->installer.apiUpdate(post());
    return testing::waitForTask(f.launcher->status);
  }
  std::string installed() const { return slurp(targetPath(f.installDir(), "data/pack.bin")); }
  // The Range headers of the requests for the new pack's blob.
  std::vector<std::string> asked(size_t from = 0) const { return rangesAsked(svc, m.files[0].sha256, from); }

  FakeService svc;
  LauncherFixture f;
  const std::string pack2 = packV2();
  const Files v2 = {{"data/pack.bin", pack2}};
  std::vector<std::string> lists;
  Manifest m;
};

int64_t servedFor(const FakeService& svc, const std::string& sha, const std::string& content) {
  int64_t sum = 0;
  for (const auto& r : rangesAsked(svc, sha)) {
    if (r == "-") {
      sum += int64_t(content.size());
      continue;
    }
    const size_t dash = r.find('-');
    sum += std::stoll(r.substr(dash + 1)) - std::stoll(r.substr(6, dash - 6)) + 1;
  }
  return sum;
}

TEST(ChunkedUpdate, FetchesOnlyTheChangedChunksAndAMovedFileNotAtAll) {
  for (const bool listsLost : {false, true}) {
  SCOPED_TRACE(listsLost ? "lists lost: the installed files are cut" : "the installed files' lists");
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  const Files v1 = {{"Game.exe", "MZ1"}, {"data/pack.bin", kPack}, {"data/other.bin", kOther}};
  installFirst(svc, f, v1);
  ASSERT_TRUE(fs::exists(chunkListPath(f.installDir(), sha256Hex(kPack))));
  if (listsLost) fs::remove_all(chunkFolder(f.installDir()));
  const size_t installed = svc.requests().size();  // the update's requests come after these

  const std::string pack2 = packV2();
  // The other file is renamed; the pack changes in two places.
  const Files v2 = {{"Game.exe", "MZ2"}, {"data/pack.bin", pack2}, {"data/renamed.bin", kOther}};
  std::vector<std::string> lists;
  Manifest m = chunkedRelease("v2", v2, lists);
  serve(svc, m, v2, lists);
  // The check fetches the lists and says what the update fetches: with the installed files' lists, only
  // the changed chunks; without them (files are not cut by a check), everything.
  f.launcher->installer.apiCheck(post());
  const Progress checked = f.launcher->status.snapshot();
  EXPECT_EQ(checked.needBytes, int64_t(pack2.size() + kOther.size() + 3));
  if (listsLost) {
    EXPECT_EQ(checked.fetchBytes, checked.needBytes);
  } else {
    EXPECT_GT(checked.fetchBytes, 3);
    EXPECT_LT(checked.fetchBytes, int64_t(pack2.size()) / 2);
  }
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(slurp(targetPath(f.installDir(), "data/pack.bin")), pack2);
  EXPECT_EQ(slurp(targetPath(f.installDir(), "data/renamed.bin")), kOther);
  EXPECT_FALSE(fs::exists(targetPath(f.installDir(), "data/other.bin")));
  // Only ranges of the pack, none whole, and far fewer bytes than the pack.
  const auto asked = rangesAsked(svc, m.files[1].sha256);
  ASSERT_FALSE(asked.empty());
  for (const auto& r : asked) EXPECT_NE(r, "-");
  EXPECT_LT(servedFor(svc, m.files[1].sha256, pack2), int64_t(pack2.size()) / 2);
  // The renamed file: nothing of its blob.
  EXPECT_TRUE(rangesAsked(svc, m.files[2].sha256, installed).empty());
  // The lists of the new release are kept, the old pack's is gone.
  EXPECT_TRUE(fs::exists(chunkListPath(f.installDir(), sha256Hex(pack2))));
  EXPECT_FALSE(fs::exists(chunkListPath(f.installDir(), sha256Hex(kPack))));
  EXPECT_EQ(p.done, p.total);
  }
}

// A chunk that a file being replaced and a file left alone both hold is taken from the one left alone: the
// other may be replaced before a later file copies it. One transfer at a time, in the release's order, so
// the replaced file is placed before the new one is built.
TEST(ChunkedUpdate, AChunkIsTakenFromAFileTheUpdateLeavesAlone) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings(), 47299, {}, /*transfers=*/1);
  const std::string shared = pattern(2 << 20, 11);
  const Files v1 = {{"a/first.bin", shared + pattern(1 << 20, 12)}, {"b/keep.bin", shared + pattern(1 << 20, 13)}};
  installFirst(svc, f, v1);
  const std::string fresh = pattern(256 << 10, 14);
  const Files v2 = {{"a/first.bin", pattern(3 << 20, 15)}, {"b/keep.bin", v1[1].second}, {"c/new.bin", shared + fresh}};
  std::vector<std::string> lists;
  Manifest m = chunkedRelease("v2", v2, lists);
  serve(svc, m, v2, lists);
  f.launcher->installer.apiUpdate(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_TRUE(slurp(targetPath(f.installDir(), "c/new.bin")) == v2[2].second);
  // The new bytes and the chunk where they meet the shared ones (at most the largest chunk), never the
  // shared megabytes again.
  EXPECT_LE(servedFor(svc, m.files[2].sha256, v2[2].second),
            int64_t(fresh.size() + chunking::currentParams().maxSize));
}

// A server that answers a range with the whole blob: the file comes in one whole-file fetch after that
// first reply, never once per range.
TEST(ChunkedUpdate, ARangeAnsweredWith200SwitchesToOneWholeFetch) {
  PackUpdate u;
  u.svc.on("GET /game/blob/" + u.m.files[0].sha256, [pack2 = u.pack2](const FakeRequest&) { return FakeReply{200, pack2}; });
  const Progress p = u.update();
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(u.installed(), u.pack2);
  const auto asked = u.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find('-'), asked[0].size() - 1);  // a closed range first
  EXPECT_EQ(asked[1].back(), '-');                     // then the rest (answered whole)
}

// A chunk whose bytes do not match is fetched again and never placed; a range that breaks off is
// continued from the chunks it brought.
TEST(ChunkedUpdate, ALyingChunkIsFetchedAgainAndABrokenRangeIsContinued) {
  for (const bool lie : {true, false}) {
    SCOPED_TRACE(lie ? "a lying chunk" : "a broken-off range");
    PackUpdate u;
    auto calls = std::make_shared<std::atomic<int>>(0);
    u.svc.on("GET /game/blob/" + u.m.files[0].sha256, [calls, pack2 = u.pack2, lie](const FakeRequest& r) {
      FakeReply reply = blobReply(r, pack2);
      if ((*calls)++ > 0) return reply;
      if (lie) {
        reply.body[100] ^= 0x20;
      } else {
        reply.sendBytes = int64_t(reply.body.size()) - 1;  // the last byte never comes
        reply.dropAfterSend = true;
      }
      return reply;
    });
    const Progress p = u.update();
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(u.installed(), u.pack2);
    const auto asked = u.asked();
    ASSERT_GE(asked.size(), 2u);
    for (const auto& r : asked) EXPECT_NE(r, "-");
    const int64_t firstFrom = std::stoll(asked[0].substr(6));
    const int64_t secondFrom = std::stoll(asked[1].substr(6));
    if (lie) {
      EXPECT_EQ(asked[1], asked[0]);  // the same range again, from the chunk that lied
    } else {
      EXPECT_GT(secondFrom, firstFrom);  // the chunks that came are kept
    }
  }
}

// Bad lists are refused before any byte of their file is fetched, with the text of a bad release.
TEST(ChunkedUpdate, ABadListIsRefusedBeforeAnyByteOfItsFile) {
  const std::string pack2 = packV2();
  const std::string good = listOf(pack2);
  std::string flipped = good;
  flipped[20] ^= 1;
  std::string tooLong = good + std::string(36, '\0');
  struct Case {
    const char* name;
    std::string served;  // what the list's address answers
  };
  const Case cases[] = {{"a list changed by one byte", flipped}, {"a list longer than its file allows", tooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackUpdate u;
    u.svc.on("GET /game/blob/" + u.m.files[0].chunks, [served = c.served](const FakeRequest&) { return FakeReply{200, served}; });
    const Progress p = u.update();
    EXPECT_EQ(p.state, "error");
    EXPECT_NE(p.error.find("data/pack.bin"), std::string::npos) << p.error;
    EXPECT_TRUE(u.asked().empty());
  }
}

// A signed release covers its chunk lists through their hashes. The launcher holds the owner's key and v1
// (signed) is installed; v2 changes the pack. A list changed by one byte is refused with the text of a bad
// release before any byte of its file is fetched; a manifest whose list hash is swapped for another sound
// list's no longer verifies, and nothing at all is fetched.
TEST(ChunkedUpdate, ASignedReleaseCoversItsListsThroughTheirHashes) {
  std::string privatePem, publicPem, error;
  ASSERT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
  const auto sign = [&privatePem](const std::string& text) {
    std::string signature, reason;
    EXPECT_TRUE(ecdsa::sign(privatePem, text, signature, reason)) << reason;
    return signature;
  };
  // Serves `text` with `signature`, the files' blobs, and these lists (blobs too).
  const auto serveSigned = [](FakeService& svc, const std::string& text, const std::string& signature,
                              const Files& files, const std::vector<std::string>& lists) {
    svc.on("GET /game/manifest.json", [text](const FakeRequest&) { return FakeReply{200, text, "application/json"}; });
    svc.on("GET /game/manifest.sig", [signature](const FakeRequest&) { return FakeReply{200, signature}; });
    std::vector<std::string> blobs = lists;
    for (const auto& file : files) blobs.push_back(file.second);
    svc.serveBlobs(blobs);
  };

  const Files v1 = {{"Game.exe", "MZ1"}, {"data/pack.bin", kPack}};
  std::vector<std::string> lists1;
  const std::string text1 = manifestJSON(chunkedRelease("v1", v1, lists1));
  const std::string pack2 = packV2();
  const Files v2 = {{"Game.exe", "MZ2"}, {"data/pack.bin", pack2}};
  std::vector<std::string> lists;
  const Manifest m = chunkedRelease("v2", v2, lists);
  ASSERT_EQ(lists.size(), 1u);
  const std::string text = manifestJSON(m), signature = sign(text);
  std::string flipped = lists[0];
  flipped[flipped.size() / 2] ^= 0x01;
  // A sound list of other content of the same size, served at its own hash, named in the manifest instead.
  const std::string otherList = listOf(pattern(pack2.size(), 11));
  std::string swapped = text;
  const size_t at = swapped.find(m.files[1].chunks);
  ASSERT_NE(at, std::string::npos);
  swapped.replace(at, m.files[1].chunks.size(), sha256Hex(otherList));

  struct Case {
    const char* name;
    std::string manifest;
    std::string list;   // what the address of the pack's list (as signed) answers
    std::string error;  // empty: updates
  };
  const Case cases[] = {
      {"the release as signed", text, lists[0], ""},
      {"its list changed by one byte", text, flipped, std::string(texts::kBadRelease) + ": data/pack.bin"},
      {"the list's hash swapped in the manifest", swapped, lists[0], std::string(texts::kBadSignature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), steadyTimings(), 47299, publicPem);
    serveSigned(svc, text1, sign(text1), v1, lists1);
    f.launcher->installer.apiUpdate(post());
    Progress p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    const size_t installed = svc.requests().size();

    serveSigned(svc, c.manifest, signature, v2, {otherList});
    svc.on("GET /game/blob/" + m.files[1].chunks, [list = c.list](const FakeRequest&) { return FakeReply{200, list}; });
    f.launcher->installer.apiUpdate(post());
    p = testing::waitForTask(f.launcher->status);
    const auto packAsked = rangesAsked(svc, m.files[1].sha256, installed);
    if (c.error.empty()) {
      ASSERT_EQ(p.state, "done") << p.error;
      EXPECT_EQ(sha256Hex(slurp(targetPath(f.installDir(), "data/pack.bin"))), m.files[1].sha256);
      ASSERT_FALSE(packAsked.empty());
      for (const auto& r : packAsked) EXPECT_NE(r, "-");  // ranges, not the whole file
      continue;
    }
    EXPECT_EQ(p.state, "error");
    EXPECT_EQ(p.error, c.error);
    EXPECT_TRUE(packAsked.empty());  // not one byte of the pack
    EXPECT_EQ(sha256Hex(slurp(targetPath(f.installDir(), "data/pack.bin"))), sha256Hex(kPack));
    EXPECT_EQ(localManifest(f.installDir())->version, "v1");
    if (c.manifest == swapped) {
      // Refused at the signature: neither list is asked for.
      for (size_t i = installed; i < svc.requests().size(); i++)
        EXPECT_NE(svc.requests()[i].target.rfind("/game/blob/", 0), 0u) << svc.requests()[i].target;
    }
  }
}

// A launcher that fetches whole files only (as launchers before chunk lists did) installs and updates a
// chunked release: the lists are never asked for.
TEST(ChunkedUpdate, ALauncherWithoutChunksInstallsAndUpdatesAChunkedRelease) {
  PackUpdate u(/*useChunks=*/false);
  const Progress p = u.update();
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(u.installed(), u.pack2);
  EXPECT_EQ(u.asked(), std::vector<std::string>{"-"});
  EXPECT_TRUE(rangesAsked(u.svc, u.m.files[0].chunks).empty());
}


// Repair of a chunked file: a verify finds one byte changed, and the update fetches only the chunk that
// holds it, taking the rest from the damaged file itself.
TEST(ChunkedUpdate, RepairFetchesOnlyTheDamagedChunk) {
  FakeService svc;
  LauncherFixture f(svc.url(), steadyTimings());
  installFirst(svc, f, {{"Game.exe", "MZ"}, {"data/pack.bin", kPack}});
  {
    std::fstream flip(targetPath(f.installDir(), "data/pack.bin"), std::ios::in | std::ios::out | std::ios::binary);
    flip.seekp(2000000);
    flip.put(char(kPack[2000000] ^ 1));
  }
  f.launcher->installer.apiVerify(post());
  Progress p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  ASSERT_EQ(p.needFiles, 1);
  const size_t before = svc.requests().size();
  f.launcher->installer.apiUpdate(post());
  p = testing::waitForTask(f.launcher->status);
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(slurp(targetPath(f.installDir(), "data/pack.bin")), kPack);
  const auto asked = rangesAsked(svc, sha256Hex(kPack), before);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_NE(asked[0], "-");  // not the whole file
  const size_t dash = asked[0].find('-');
  const int64_t from = std::stoll(asked[0].substr(6, dash - 6)), to = std::stoll(asked[0].substr(dash + 1));
  EXPECT_LE(from, 2000000);
  EXPECT_GE(to, 2000000);
  EXPECT_LE(to - from + 1, int64_t(chunking::currentParams().maxSize));  // one chunk
}

// A part file left mid-file by an earlier run (a crash, a pause): its whole chunks that match are kept and
// the ranges start after them.
TEST(ChunkedUpdate, APartFileLeftMidFileIsContinued) {
  PackUpdate u;
  // The first 1.2 MB of the new file, the replaced asset at 500000 included, ending inside a chunk.
  writeFile(partPath(u.f.installDir(), u.m.files[0]), u.pack2.substr(0, 1200000));
  const size_t before = u.svc.requests().size();
  const Progress p = u.update();
  ASSERT_EQ(p.state, "done") << p.error;
  EXPECT_EQ(u.installed(), u.pack2);
  const auto asked = u.asked(before);
  ASSERT_FALSE(asked.empty());
  for (const auto& r : asked) {
    ASSERT_NE(r, "-");
    EXPECT_GE(std::stoll(r.substr(6)), 1200000 - int64_t(chunking::currentParams().maxSize)) << r;
  }
}

// A file read as a source of chunks is replaced only once no transfer holds it (Windows cannot rename over
// an open file): retire() waits for the reader's release, tells the reader to let go meanwhile, and the
// file is read no more afterwards. A halt ends the wait.
TEST(ChunkedUpdate, ASourceIsReplacedOnlyOnceNoTransferReadsIt) {
  const fs::path a = "/install/data/a.bin", b = "/install/data/b.bin";
  SourceGate gate({a, b});
  std::atomic<bool> halt{false};
  ASSERT_TRUE(gate.hold(0));
  ASSERT_TRUE(gate.hold(1));
  EXPECT_FALSE(gate.anyWanted());
  auto retired = std::async(std::launch::async, [&] { gate.retire(a, halt); });
  ASSERT_TRUE(testing::eventually([&] { return gate.wanted(0); }));
  EXPECT_TRUE(gate.anyWanted());
  EXPECT_FALSE(gate.wanted(1));
  EXPECT_EQ(retired.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // still read
  EXPECT_FALSE(gate.hold(0));  // no new reader while it waits
  gate.release(0);
  EXPECT_EQ(retired.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(gate.anyWanted());
  EXPECT_FALSE(gate.hold(0));  // replaced: read no more
  gate.retire("/install/data/other.bin", halt);  // not a source: nothing to wait for
  // A halt ends the wait for a reader that never lets go.
  auto halted = std::async(std::launch::async, [&] { gate.retire(b, halt); });
  EXPECT_EQ(halted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  halt = true;
  EXPECT_EQ(halted.wait_for(std::chrono::seconds(5)), std::future_status::ready);

  // A release that changes only the letter case of a source's name replaces the same file on Windows.
  SourceGate cased({a});
  halt = false;
  ASSERT_TRUE(cased.hold(0));
  auto renamed = std::async(std::launch::async, [&] { cased.retire("/install/Data/A.BIN", halt); });
  EXPECT_TRUE(testing::eventually([&] { return cased.wanted(0); }));
  cased.release(0);
  EXPECT_EQ(renamed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(cased.hold(0));
}

// A placed file's record in the journal keeps its chunk list's hash: a download continued after a crash
// reads back the same entries it recorded.
TEST(ChunkedUpdate, TheJournalKeepsAChunkedFilesList) {
  const fs::path dir = testing::freshFolder("journal");
  fs::create_directories(stagingFolder(dir));
  const FileEntry plain{"a.bin", 3, sha256Hex("abc")};
  const FileEntry chunked{"data/pack.bin", 5 << 20, sha256Hex("pack"), sha256Hex("list")};
  {
    Journal journal;
    journal.open(dir, "v2");
    journal.record({&plain, &chunked});
  }
  const auto read = journaled(dir, "v2");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("a.bin").chunks, "");
  EXPECT_EQ(read.at("data/pack.bin").chunks, chunked.chunks);
  EXPECT_EQ(read.at("data/pack.bin").sha256, chunked.sha256);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavu::install
