/*
 * Writes a new file strictly front to back, taking chunks from local sources until one has to be
 * fetched, then naming a byte range for the caller. Control alternates: advance() gives the range,
 * take() cuts the arriving bytes into chunks, and a false from take() sends the caller back to
 * advance(), which works out what is left from next_, written_ and the plan. Both share one buffer
 * and write through place(), which keeps file, running hash and position in step. Once a final
 * status is set, each later advance() returns it.
 */
#include "common/chunk_assembly.h"

#include <algorithm>
#include <cstring>

namespace tavu::chunking {

ChunkAssembler::ChunkAssembler(std::vector<Chunk> list, ChunkPlan plan, std::string fileSha256, Io io)
    : list_(std::move(list)), plan_(std::move(plan)), fileSha256_(std::move(fileSha256)), io_(std::move(io)) {
  uint32_t largest = 0;
  for (const auto& c : list_) {
    fileSize_ += c.size;
    largest = std::max(largest, c.size);
  }
  buffer_.resize(largest);
  attempts_.assign(list_.size(), 0);
  plan_.chunks.resize(list_.size());  // a plan of another list cannot reach past this one
}

ChunkAssembler::~ChunkAssembler() = default;

bool ChunkAssembler::matches(size_t i, const uint8_t* data) {
  unsigned char digest[32];
  chunkHash_.update(data, list_[i].size);
  chunkHash_.digestAndRestart(digest);
  return std::memcmp(digest, list_[i].sha256.data(), 32) == 0;
}

bool ChunkAssembler::place(const uint8_t* data, uint32_t size) {
  if (!io_.append(data, size)) return false;
  whole_.update(data, size);
  written_ += size;
  next_++;
  return true;
}

int64_t ChunkAssembler::resume(int64_t have) {
  while (next_ < list_.size() && written_ + list_[next_].size <= have) {
    const uint32_t size = list_[next_].size;
    if (!io_.read(kSelfSource, written_, buffer_.data(), size) || !matches(next_, buffer_.data())) break;
    // Kept bytes are hashed though not appended again; without this the final hash would cover
    // only the tail.
    whole_.update(buffer_.data(), size);
    written_ += size;
    if (plan_.chunks[next_].action == ChunkAction::fetch) fetched_ += size;
    else reused_ += size;
    next_++;
  }
  return written_;
}

ChunkAssembler::Status ChunkAssembler::finishFile() {
  if (!finished_) {
    finished_ = true;
    final_ = (written_ == fileSize_ && whole_.hexDigest() == fileSha256_) ? Status::done : Status::badFile;
  }
  return final_;
}

ChunkAssembler::Status ChunkAssembler::advance(ByteRange& need) {
  if (finished_) return final_;
  rangeEnd_ = -1;
  // The next range starts at written_, the start of the unfinished chunk, so its earlier bytes
  // will arrive again.
  buffered_ = 0;
  while (next_ < list_.size()) {
    PlannedChunk& p = plan_.chunks[next_];
    if (p.action == ChunkAction::fetch) break;
    const uint32_t size = list_[next_].size;
    // A self copy reads bytes already written and checked; a local file may have changed since its list.
    if (io_.read(p.source, p.from, buffer_.data(), size) && matches(next_, buffer_.data())) {
      if (!place(buffer_.data(), size)) return final_ = Status::ioError, finished_ = true, final_;
      reused_ += size;
    } else {
      // Changing the plan itself ends the loop on its next pass and lets the run below include
      // this chunk.
      p = PlannedChunk{};  // fetched instead
    }
  }
  if (next_ == list_.size()) return finishFile();
  if (attempts_[next_] >= kChunkAttempts) return final_ = Status::lying, finished_ = true, final_;
  // The run of fetched chunks from here.
  int64_t end = written_;
  // With written_ at 100 and fetched chunks of 50 and 30 before a local one, need becomes offset
  // 100, length 80.
  for (size_t i = next_; i < list_.size() && plan_.chunks[i].action == ChunkAction::fetch; i++) end += list_[i].size;
  need = {written_, end - written_};
  rangeEnd_ = end;
  return Status::need;
}

bool ChunkAssembler::take(const void* data, size_t size) {
  if (rangeEnd_ < 0 || finished_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (next_ >= list_.size() || written_ >= rangeEnd_) {
      rangeEnd_ = -1;  // bytes past the range asked for
      return false;
    }
    const uint32_t want = list_[next_].size;
    // With want 100, 70 buffered and 50 arriving, 30 complete this chunk and 20 start the next.
    const uint32_t n = uint32_t(std::min<size_t>(size, want - buffered_));
    std::memcpy(buffer_.data() + buffered_, p, n);
    buffered_ += n;
    p += n;
    size -= n;
    if (buffered_ < want) break;
    buffered_ = 0;
    if (!matches(next_, buffer_.data())) {
      // Only a complete chunk that fails its hash costs an attempt; a transfer cut short does not.
      attempts_[next_]++;
      rangeEnd_ = -1;
      return false;
    }
    if (!place(buffer_.data(), want)) {
      finished_ = true;
      final_ = Status::ioError;
      rangeEnd_ = -1;
      return false;
    }
    fetched_ += want;
  }
  return true;
}

}  // namespace tavu::chunking
