// Chunking benchmark (not a test), driven by bench/chunks.sh:
//
//   bench_chunks gen DIR [MiB] [seed]   writes DIR/pack-v1.bin (a data pack of assets of 16 KiB-1 MiB,
//                                       of content that packs of other seeds do not share
//                                       log-uniform, with a table of contents at its end) and
//                                       DIR/pack-v2.bin: 20 assets replaced by new ones of other sizes,
//                                       10 added at random places, 5 removed
//   bench_chunks speed FILE [AVG]       the cutting rule alone over FILE held in memory, on one core; then
//                                       the publisher's whole pass (cut, hash each chunk) from memory
//   bench_chunks walk FILE [rounds]     the publisher's pass over FILE before chunking (read, SHA-256) and
//                                       now (the release walk's FilePass: read, SHA-256, and on a second
//                                       thread cut and SHA-256 of each chunk), alternating
//   bench_chunks diff OLD NEW [AVG]     cuts both; prints the bytes of NEW's chunks that OLD lacks
//                                       (each distinct chunk once), the chunk count and the list size
//   bench_chunks release SRC OUT VER    the release of folder SRC as the publisher makes it (its release
//                                       walk: hash and cut in one read), for a blob server
//                                       (bench/blob_server.cpp): OUT/blobs/<sha256> (hard links to SRC's
//                                       files, and the chunk lists), OUT/VER.chunked.json (the manifest
//                                       with chunk lists) and OUT/VER.whole.json (the same files without
//                                       them, as releases were published before chunk lists); prints the
//                                       files, the chunked ones and their chunks
//
// AVG is an average chunk size in KiB (default: the published set's). Output: one "key value" per line.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/chunk_list.h"
#include "common/chunk_plan.h"
#include "common/chunking.h"
#include "common/sha256.h"
#include "publish/file_pass.h"
#include "publish/release.h"

using namespace tavu::chunking;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<uint8_t> readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  in.seekg(0, std::ios::end);
  std::vector<uint8_t> data(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  return data;
}

ChunkParams paramsArg(int argc, char** argv, int at) {
  if (argc <= at) return currentParams();
  return paramsForAverage(uint32_t(std::atoi(argv[at])) << 10);
}

// --- the data pack ---

struct Asset {
  uint64_t id;  // its bytes are a function of the id
  uint32_t size;
};

void appendAsset(std::ofstream& out, const Asset& a) {
  std::mt19937_64 rng(a.id * 0x9e3779b97f4a7c15ull + 1);
  std::vector<uint64_t> words((a.size + 7) / 8);
  for (auto& w : words) w = rng();
  out.write(reinterpret_cast<const char*>(words.data()), a.size);
}

void writePack(const std::string& path, const std::vector<Asset>& assets) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t offset = 0;
  for (const auto& a : assets) {
    appendAsset(out, a);
    offset += a.size;
  }
  // The table of contents: 64 bytes an asset (name, offset, size), as packs keep one at their end. Every
  // offset after a change moves, so it changes whole in a new version.
  offset = 0;
  for (const auto& a : assets) {
    char entry[64] = {};
    std::snprintf(entry, 48, "assets/%016" PRIx64 ".bin", a.id);
    std::memcpy(entry + 48, &offset, 8);
    uint64_t size = a.size;
    std::memcpy(entry + 56, &size, 8);
    out.write(entry, 64);
    offset += a.size;
  }
}

int gen(const std::string& dir, uint64_t megabytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> logSize(std::log(16.0 * 1024), std::log(1024.0 * 1024));
  auto size = [&] { return uint32_t(std::exp(logSize(rng))); };
  std::vector<Asset> v1;
  // Asset bytes are a function of the id: packs of other seeds get ids of their own, so they share no
  // content (the default seed's ids start at 1).
  uint64_t total = 0, nextId = 1 + ((seed - 33) << 32);
  while (total < (megabytes << 20)) {
    v1.push_back({nextId++, size()});
    total += v1.back().size;
  }
  std::vector<Asset> v2 = v1;
  // 20 replaced by new assets of other sizes, 5 removed, 10 added at random places.
  for (int i = 0; i < 20; i++) v2[rng() % v2.size()] = {nextId++, size()};
  for (int i = 0; i < 5; i++) v2.erase(v2.begin() + long(rng() % v2.size()));
  for (int i = 0; i < 10; i++) v2.insert(v2.begin() + long(rng() % (v2.size() + 1)), Asset{nextId++, size()});
  writePack(dir + "/pack-v1.bin", v1);
  writePack(dir + "/pack-v2.bin", v2);
  std::printf("assets_v1 %zu\nassets_v2 %zu\n", v1.size(), v2.size());
  return 0;
}

// --- cutting ---

// Processor time of this process, in seconds: what one core spent, whatever else the machine runs.
double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

int speed(const char* path, const ChunkParams& p) {
  const auto data = readAll(path);
  auto t0 = Clock::now();
  double c0 = cpuSeconds();
  size_t at = 0, n = 0;
  while (at < data.size()) {
    at += cutLength(p, data.data() + at, data.size() - at);
    n++;
  }
  double cutSeconds = seconds(t0), cutCpu = cpuSeconds() - c0;
  t0 = Clock::now();
  c0 = cpuSeconds();
  Chunker chunker(p);
  for (size_t i = 0; i < data.size(); i += 1 << 20)
    chunker.update(data.data() + i, std::min<size_t>(1 << 20, data.size() - i));
  chunker.finish();
  double passSeconds = seconds(t0), passCpu = cpuSeconds() - c0;
  const double mb = double(data.size()) / 1e6;
  std::printf("bytes %zu\nchunks %zu\ncut_mb_s %.0f\ncut_cpu_mb_s %.0f\ncut_and_hash_mb_s %.0f\n"
              "cut_and_hash_cpu_mb_s %.0f\n",
              data.size(), n, mb / cutSeconds, mb / cutCpu, mb / passSeconds, mb / passCpu);
  return 0;
}

// The publisher's pass over one file: before chunking, a loop of 1 MiB reads and SHA-256 of the whole
// file (what the release walk did); now, the release walk's own FilePass (SHA-256 of the whole file, the
// chunks cut and hashed on a second thread). Prints MB/s of the median of `rounds` rounds, alternating.
int walk(const char* path, int rounds) {
  std::vector<char> buffer(1 << 20);
  auto before = [&] {
    auto t0 = Clock::now();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(2);
    std::setvbuf(f, nullptr, _IONBF, 0);
    tavu::Sha256 hash;
    size_t total = 0;
    for (;;) {
      size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
      hash.update(buffer.data(), n);
      total += n;
      if (n < buffer.size()) break;
    }
    std::fclose(f);
    (void)hash.hexDigest();
    return double(total) / 1e6 / seconds(t0);
  };
  tavu::publish::FilePass pass;
  auto now = [&] {
    auto t0 = Clock::now();
    tavu::FileEntry entry;
    std::string list;
    if (!pass.run(path, entry, list).ok()) std::exit(2);
    return double(entry.size) / 1e6 / seconds(t0);
  };
  std::vector<double> a, b;
  for (int r = 0; r < rounds; r++) {
    a.push_back(before());
    b.push_back(now());
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::printf("walk_before_mb_s %.0f\nwalk_now_mb_s %.0f\n", a[a.size() / 2], b[b.size() / 2]);
  return 0;
}

std::vector<Chunk> cutFile(const char* path, const ChunkParams& p) {
  const auto data = readAll(path);
  Chunker chunker(p);
  chunker.update(data.data(), data.size());
  chunker.finish();
  return chunker.takeChunks();
}

int diff(const char* oldPath, const char* newPath, const ChunkParams& p) {
  auto before = distinctChunks(cutFile(oldPath, p));
  auto after = cutFile(newPath, p);
  auto less = [](const Chunk& a, const Chunk& b) {
    int d = std::memcmp(a.sha256.data(), b.sha256.data(), 32);
    return d != 0 ? d < 0 : a.size < b.size;
  };
  uint64_t total = 0, missing = 0;
  for (const auto& c : after) total += c.size;
  for (const auto& c : distinctChunks(after))
    if (!std::binary_search(before.begin(), before.end(), c, less)) missing += c.size;
  std::printf("average_kib %u\nnew_bytes %" PRIu64 "\nchunks %zu\nlist_bytes %zu\nmissing_bytes %" PRIu64 "\n",
              p.avgSize >> 10, total, after.size(), kListHeaderBytes + kListEntryBytes * after.size(), missing);
  return 0;
}

// The launcher's plan for the update from `oldPath` to `newPath` (common/chunk_plan.h): the bytes of the
// ranges it fetches (neighbours and gaps up to kRangeJoinGap joined), how many ranges, and what it reuses;
// then the same for a file renamed (the new file's own bytes already on the disk under another name).
int plan(const char* oldPath, const char* newPath) {
  tavu::chunking::ChunkIndex local;
  local.addFile(0, cutFile(oldPath, currentParams()));
  local.seal();
  const auto after = cutFile(newPath, currentParams());
  const auto p = tavu::chunking::planChunks(after, local);
  tavu::chunking::ChunkIndex renamed;
  renamed.addFile(0, after);
  renamed.seal();
  const auto same = tavu::chunking::planChunks(after, renamed);
  std::printf("fetch_bytes %" PRId64 "\nranges %zu\nreused_bytes %" PRId64 "\nlist_bytes %zu\nrenamed_fetch_bytes %" PRId64
              "\njoin_gap %" PRId64 "\n",
              p.fetchBytes, p.ranges.size(), p.reusedBytes, kListHeaderBytes + kListEntryBytes * after.size(),
              same.fetchBytes, tavu::chunking::kRangeJoinGap);
  return 0;
}

int release(const std::filesystem::path& src, const std::filesystem::path& out, const std::string& version) {
  namespace fs = std::filesystem;
  std::vector<tavu::publish::ReleaseFile> files;
  if (tavu::Error e = tavu::publish::collectRelease(src, files); !e.ok()) {
    std::fprintf(stderr, "release walk: %s\n", e.technical().c_str());
    return 1;
  }
  fs::create_directories(out / "blobs");
  tavu::Manifest chunked, whole;
  chunked.version = whole.version = version;
  chunked.filesNull = whole.filesNull = false;
  size_t lists = 0, chunks = 0;
  for (const auto& f : files) {
    const fs::path blob = out / "blobs" / f.entry.sha256;
    std::error_code ec;
    if (!fs::exists(blob)) fs::create_hard_link(src / f.relative, blob, ec);
    if (ec) {
      std::fprintf(stderr, "link %s: %s\n", blob.c_str(), ec.message().c_str());
      return 1;
    }
    if (!f.entry.chunks.empty()) {
      std::ofstream(out / "blobs" / f.entry.chunks, std::ios::binary) << f.chunkList;
      lists++;
      chunks += (f.chunkList.size() - kListHeaderBytes) / kListEntryBytes;
    }
    chunked.files.push_back(f.entry);
    whole.files.push_back(f.entry);
    whole.files.back().chunks.clear();
    chunked.total += f.entry.size;
  }
  whole.total = chunked.total;
  std::ofstream(out / (version + ".chunked.json"), std::ios::binary) << tavu::manifestJSON(chunked);
  std::ofstream(out / (version + ".whole.json"), std::ios::binary) << tavu::manifestJSON(whole);
  std::printf("files %zu\nbytes %" PRId64 "\nchunked_files %zu\nchunks %zu\n", files.size(), chunked.total, lists,
              chunks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc >= 3)
    return gen(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 512,
               argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 33);
  if (cmd == "speed" && argc >= 3) return speed(argv[2], paramsArg(argc, argv, 3));
  if (cmd == "walk" && argc >= 3) return walk(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (cmd == "plan" && argc >= 4) return plan(argv[2], argv[3]);
  if (cmd == "diff" && argc >= 4) return diff(argv[2], argv[3], paramsArg(argc, argv, 4));
  if (cmd == "release" && argc == 5) return release(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: bench_chunks gen DIR [MiB] [seed] | speed FILE [AVG KiB] | walk FILE [rounds] | diff OLD NEW "
               "[AVG KiB] | plan OLD NEW | release SRC OUT VERSION\n");
  return 2;
}
