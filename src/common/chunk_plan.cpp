/*
 * Decides for each chunk of a new file whether its bytes are copied from a local file, copied from
 * earlier in the new file or fetched, and merges the fetched ones into byte ranges. Local chunks
 * sit in one flat array that seal() sorts and strips of repeats, so that lookups can be binary
 * searches. planChunks first chooses chunk by chunk, then joins close runs, then walks the chunks
 * again so that actions and byte totals agree with the joined ranges. checkListBlob stands apart:
 * it compares a list's hash before parsing it.
 */
#include "common/chunk_plan.h"

#include <algorithm>
#include <cstring>

#include "common/sha256.h"

namespace tavu::chunking {

namespace {

// Orders by hash, then size, then (source, offset): the first of equal chunks is the one kept.
bool refLess(const ChunkRef& a, const ChunkRef& b) {
  int c = std::memcmp(a.sha256.data(), b.sha256.data(), 32);
  if (c != 0) return c < 0;
  if (a.size != b.size) return a.size < b.size;
  if (a.source != b.source) return a.source < b.source;
  return a.offset < b.offset;
}

bool sameChunk(const ChunkRef& a, const ChunkRef& b) { return a.size == b.size && a.sha256 == b.sha256; }

// The first entry of the sorted `refs` that holds `chunk`, or nullptr.
const ChunkRef* lookup(const std::vector<ChunkRef>& refs, const Chunk& chunk) {
  ChunkRef key;
  key.sha256 = chunk.sha256;
  key.size = chunk.size;
  key.source = 0;
  key.offset = INT64_MIN;
  auto it = std::lower_bound(refs.begin(), refs.end(), key, [](const ChunkRef& a, const ChunkRef& b) {
    int c = std::memcmp(a.sha256.data(), b.sha256.data(), 32);
    return c != 0 ? c < 0 : a.size < b.size;
  });
  // lower_bound stops at the first entry not less than the key, which may be a different chunk, so
  // equality still has to be tested.
  if (it == refs.end() || !sameChunk(*it, key)) return nullptr;
  return &*it;
}

}  // namespace

void ChunkIndex::addFile(uint32_t source, const std::vector<Chunk>& chunks) {
  // Grows by half at least: room for exactly this file would copy the whole index once per file.
  if (refs_.capacity() < refs_.size() + chunks.size())
    refs_.reserve(std::max(refs_.size() + chunks.size(), refs_.capacity() + refs_.capacity() / 2));
  int64_t offset = 0;
  for (const auto& c : chunks) {
    add(c, source, offset);
    offset += c.size;
  }
}

void ChunkIndex::add(const Chunk& chunk, uint32_t source, int64_t offset) {
  ChunkRef r;
  r.sha256 = chunk.sha256;
  r.size = chunk.size;
  r.source = source;
  r.offset = offset;
  refs_.push_back(r);
  // The new entry sits at the end, out of order, where a binary search could miss it.
  sealed_ = false;
}

void ChunkIndex::seal() {
  std::sort(refs_.begin(), refs_.end(), refLess);
  // unique keeps the first of each equal run, so the sort must come before it: a chunk at (3, 100)
  // and (1, 50) stays as (1, 50).
  refs_.erase(std::unique(refs_.begin(), refs_.end(), sameChunk), refs_.end());
  refs_.shrink_to_fit();
  sealed_ = true;
}

const ChunkRef* ChunkIndex::find(const Chunk& chunk) const {
  if (!sealed_) return nullptr;
  return lookup(refs_, chunk);
}

std::vector<ByteRange> fetchRuns(const std::vector<Chunk>& list, const std::vector<PlannedChunk>& chunks) {
  std::vector<ByteRange> runs;
  int64_t offset = 0;
  for (size_t i = 0; i < list.size() && i < chunks.size(); i++) {
    if (chunks[i].action == ChunkAction::fetch) {
      // A chunk that starts where the last run ends extends it: two new 64 KiB chunks give {0, 128
      // KiB}.
      if (!runs.empty() && runs.back().offset + runs.back().length == offset) runs.back().length += list[i].size;
      else runs.push_back({offset, list[i].size});
    }
    offset += list[i].size;
  }
  return runs;
}

ChunkPlan planChunks(const std::vector<Chunk>& list, const ChunkIndex& local, int64_t joinGap) {
  ChunkPlan plan;
  plan.chunks.resize(list.size());

  // The new file's own chunks, sorted, for the repeats: a chunk whose first place is earlier is a self copy.
  std::vector<ChunkRef> own;
  own.reserve(list.size());
  std::vector<int64_t> offsets(list.size());
  {
    int64_t offset = 0;
    for (size_t i = 0; i < list.size(); i++) {
      offsets[i] = offset;
      ChunkRef r;
      r.sha256 = list[i].sha256;
      r.size = list[i].size;
      r.source = kSelfSource;
      r.offset = offset;
      own.push_back(r);
      offset += list[i].size;
    }
  }
  std::sort(own.begin(), own.end(), refLess);
  own.erase(std::unique(own.begin(), own.end(), sameChunk), own.end());

  for (size_t i = 0; i < list.size(); i++) {
    PlannedChunk& p = plan.chunks[i];
    if (const ChunkRef* r = local.find(list[i])) {
      p.action = ChunkAction::copy;
      p.source = r->source;
      p.from = r->offset;
    } else if (const ChunkRef* r = lookup(own, list[i]); r && r->offset < offsets[i]) {
      // The comparison is strict because a chunk's first occurrence finds itself in `own`, at its
      // own offset, and has to be fetched.
      p.action = ChunkAction::self;
      p.source = kSelfSource;
      p.from = r->offset;
    } else {
      p.action = ChunkAction::fetch;
    }
  }
  std::vector<ChunkRef>().swap(own);

  // Join runs that are close: the chunks between them are fetched along.
  std::vector<ByteRange> runs = fetchRuns(list, plan.chunks);
  for (const auto& run : runs) {
    if (!plan.ranges.empty()) {
      ByteRange& last = plan.ranges.back();
      const int64_t gap = run.offset - (last.offset + last.length);
      // With 20 KiB fetched, 64 KiB copied and 20 KiB fetched, the gap is 84 - 20 = 64 KiB, so the
      // default joins them into 104 KiB. Runs never touch, so a joinGap of 0 joins nothing.
      if (gap <= joinGap) {
        last.length = run.offset + run.length - last.offset;
        continue;
      }
    }
    plan.ranges.push_back(run);
  }
  size_t r = 0;
  for (size_t i = 0; i < list.size(); i++) {
    while (r < plan.ranges.size() && plan.ranges[r].offset + plan.ranges[r].length <= offsets[i]) r++;
    const bool inRange = r < plan.ranges.size() && plan.ranges[r].offset <= offsets[i];
    if (inRange) {
      // Resets a copy or self chunk swallowed by a join to fetch. Ranges begin and end on chunk
      // boundaries, so testing the chunk's start is enough.
      plan.chunks[i] = PlannedChunk{};
      plan.fetchBytes += list[i].size;
    } else {
      plan.reusedBytes += list[i].size;
    }
  }
  return plan;
}

ListBlobCheck checkListBlob(std::string_view blob, std::string_view expectedHex, int64_t fileSize,
                            std::vector<Chunk>& out) {
  ListBlobCheck check;
  check.hashMatches = isSha256Hex(expectedHex) && sha256Hex(blob) == expectedHex;
  // `fault` is still none here and `out` is untouched, so callers must go by ok(), not by `fault`
  // alone.
  if (!check.hashMatches) return check;
  check.fault = readChunkList(blob, fileSize, out);
  return check;
}

}  // namespace tavu::chunking
