/*
 * Writes chunk lists as bytes and checks them on the way back in. The reader is a small state
 * machine: update() gathers one fixed-size record at a time in buffer_, first the header and then
 * the entries, and passes each full one to readHeader() or readEntry(). The first fault stays in
 * fault_ and stops the loop. What only the end can show, a list cut short or sizes that sum to too
 * little, is left to finish(), so a caller has to call it even when every update() returned true.
 */
#include "common/chunk_list.h"

#include <algorithm>
#include <cstring>

namespace tavu::chunking {

namespace {

constexpr char kMagic[4] = {'T', 'V', 'C', 'L'};

// Lowest byte first whatever the host's byte order: 0x12345 becomes 45 23 01 00.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xff));
}

uint32_t getU32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more would not fit
  // a signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string chunkListBlob(uint8_t paramsId, const std::vector<Chunk>& chunks) {
  std::string out;
  out.reserve(kListHeaderBytes + kListEntryBytes * chunks.size());
  out.append(kMagic, 4);
  out.push_back(char(kListVersion));
  out.push_back(char(paramsId));
  out.append(2, '\0');
  putU32(out, uint32_t(chunks.size()));
  for (const auto& c : chunks) {
    putU32(out, c.size);
    out.append(reinterpret_cast<const char*>(c.sha256.data()), c.sha256.size());
  }
  return out;
}

const char* faultText(ListFault fault) {
  switch (fault) {
    case ListFault::none: return "sound";
    case ListFault::malformed: return "not a chunk list";
    case ListFault::params: return "unknown chunking parameters";
    case ListFault::emptyFile: return "a chunk list for an empty file";
    case ListFault::tooMany: return "more chunks than the file's size allows";
    case ListFault::chunkSize: return "a chunk of no bytes or over the maximum";
    case ListFault::sum: return "chunk sizes do not sum to the file's size";
  }
  return "?";
}

int64_t maxChunkCount(const ChunkParams& params, int64_t size) {
  if (size <= 0) return 0;
  // Size 1000 with minimum 100 gives 9 + 2 = 11, and size 1001 gives 10 + 2 = 12.
  return (size - 1) / params.minSize + 2;  // ceil(size / minimum) + 1
}

ChunkListReader::ChunkListReader(int64_t fileSize, std::vector<Chunk>* keep) : fileSize_(fileSize), keep_(keep) {
  // Set before any byte arrives, so update() parses nothing for an empty file.
  if (fileSize_ <= 0) fault_ = ListFault::emptyFile;
}

bool ChunkListReader::fail(ListFault f) {
  if (fault_ == ListFault::none) fault_ = f;
  return false;
}

bool ChunkListReader::update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && fault_ == ListFault::none) {
    if (headerRead_ && seen_ == count_) return fail(ListFault::malformed);  // bytes after the last chunk
    const size_t want = headerRead_ ? kListEntryBytes : kListHeaderBytes;
    // Never copies more than the record still lacks: with 10 header bytes held and 5 arriving, 2
    // finish the header and 3 begin the first entry.
    const size_t n = std::min(size, want - have_);
    std::memcpy(buffer_ + have_, p, n);
    have_ += n;
    p += n;
    size -= n;
    if (have_ < want) break;
    have_ = 0;
    if (headerRead_) readEntry();
    else readHeader();
  }
  return fault_ == ListFault::none;
}

void ChunkListReader::readHeader() {
  if (std::memcmp(buffer_, kMagic, 4) != 0 || buffer_[4] != kListVersion || buffer_[6] != 0 || buffer_[7] != 0) {
    fail(ListFault::malformed);
    return;
  }
  params_ = paramsById(buffer_[5]);
  if (!params_) {
    fail(ListFault::params);
    return;
  }
  count_ = getU32(buffer_ + 8);
  // The count comes from the input, so it is held to the file's size before reserve() below uses
  // it.
  if (int64_t(count_) > maxChunkCount(*params_, fileSize_)) {
    fail(ListFault::tooMany);
    return;
  }
  // Set only after every header check, so readEntry() can rely on params_ being non-null.
  headerRead_ = true;
  if (keep_) {
    keep_->clear();
    keep_->reserve(count_);
  }
}

void ChunkListReader::readEntry() {
  Chunk c;
  c.size = getU32(buffer_);
  std::memcpy(c.sha256.data(), buffer_ + 4, 32);
  if (c.size == 0 || c.size > params_->maxSize) {
    fail(ListFault::chunkSize);
    return;
  }
  sum_ += c.size;  // at most 2^32 chunks of under 2^32 bytes: no overflow
  if (sum_ > fileSize_) {
    fail(ListFault::sum);
    return;
  }
  seen_++;
  if (keep_) keep_->push_back(c);
}

ListFault ChunkListReader::finish() {
  if (fault_ != ListFault::none) return fault_;
  // Tested before the sum, so a list cut short is reported as malformed and not as a wrong sum.
  if (!headerRead_ || have_ != 0 || seen_ != count_) return fail(ListFault::malformed), fault_;
  if (sum_ != fileSize_) return fail(ListFault::sum), fault_;
  return ListFault::none;
}

ListFault readChunkList(std::string_view blob, int64_t fileSize, std::vector<Chunk>& out) {
  std::vector<Chunk> chunks;
  ChunkListReader reader(fileSize, &chunks);
  reader.update(blob.data(), blob.size());
  ListFault f = reader.finish();
  // On a fault `out` keeps its earlier contents.
  if (f == ListFault::none) out = std::move(chunks);
  return f;
}

std::vector<Chunk> distinctChunks(std::vector<Chunk> chunks) {
  auto less = [](const Chunk& a, const Chunk& b) {
    int c = std::memcmp(a.sha256.data(), b.sha256.data(), 32);
    return c != 0 ? c < 0 : a.size < b.size;
  };
  std::sort(chunks.begin(), chunks.end(), less);
  // std::unique drops only equal neighbours, which is why the sort comes first.
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  chunks.shrink_to_fit();
  return chunks;
}

}  // namespace tavu::chunking
