/*
 * Gets one uncompressed entry out of a zip, working from the back of the file: the end record
 * locates the central directory, the directory gives the entry's size, CRC and local header, and
 * that header shows where the data begins. Before a part is read, its range is checked against the
 * part that must follow it, in 64-bit sums that 32-bit fields cannot wrap. `out` is written only
 * after the CRC matches; on any other result it keeps the caller's value.
 */
#include "publish/package_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/walk.h"

namespace tavu::publish {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// A directory larger than this is no launcher package (it holds three entries).
constexpr uint64_t kDirectoryLimit = 16u << 20;

// Zip fields are little-endian and may sit at any alignment, so they are put together byte by
// byte: 50 4b 05 06 reads as 0x06054b50.
uint16_t u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The CRC-32 zip uses, in its bit-reversed form, one table step per byte. The table is built on
// the first call. The text "123456789" gives 0xcbf43926.
uint32_t crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Plain fseek takes a long, which has 32 bits on Windows and could not reach offsets past 2 GiB.
bool seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

bool readAt(std::FILE* f, uint64_t offset, unsigned char* to, size_t n) {
  return seekTo(f, offset) && std::fread(to, 1, n, f) == n;
}

}  // namespace

StoredEntry readStoredEntry(const std::filesystem::path& zip, const std::string& name, size_t limit,
                            std::string& out) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(zip, ec);
  // Also keeps the subtractions of kEndSize below from wrapping.
  if (ec || size < kEndSize) return StoredEntry::notZip;
  std::unique_ptr<std::FILE, FileCloser> f(platform::openFile(zip, "rb"));
  if (!f) return StoredEntry::notZip;

  // The end record: within the last 22 bytes plus the longest comment, the last one found.
  const uint64_t tail = std::min<uint64_t>(size, kEndSize + 0xffff);
  std::vector<unsigned char> buf(tail);
  if (!readAt(f.get(), size - tail, buf.data(), buf.size())) return StoredEntry::notZip;
  size_t end = std::string::npos;
  // Starts at the last place a whole record fits and goes backwards; a 22-byte buffer gives the
  // single try i = 0.
  for (size_t i = buf.size() - kEndSize + 1; i-- > 0;) {
    // The signature may also occur inside a comment, so the record's own comment must end exactly
    // where the file ends.
    if (u32(&buf[i]) == kEndSignature && i + kEndSize + u16(&buf[i + 20]) == buf.size()) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return StoredEntry::notZip;
  const uint64_t endAt = size - tail + end;
  const unsigned char* e = &buf[end];
  const uint16_t entries = u16(e + 10);
  const uint64_t dirSize = u32(e + 12), dirAt = u32(e + 16);
  // One disk only; a ZIP64 package (sizes or offsets past 4 GiB) is none the launcher makes.
  if (u16(e + 4) != 0 || u16(e + 6) != 0 || u16(e + 8) != entries || entries == 0xffff ||
      dirSize == 0xffffffffu || dirAt == 0xffffffffu || dirAt + dirSize > endAt || dirSize > kDirectoryLimit)
    return StoredEntry::notZip;

  std::vector<unsigned char> dir(dirSize);
  if (dirSize > 0 && !readAt(f.get(), dirAt, dir.data(), dir.size())) return StoredEntry::notZip;
  size_t at = 0;
  for (uint32_t i = 0; i < entries; i++) {
    if (at + kCentralSize > dir.size() || u32(&dir[at]) != kCentralSignature) return StoredEntry::notZip;
    const unsigned char* c = &dir[at];
    const uint16_t flags = u16(c + 8), method = u16(c + 10);
    const uint32_t crc = u32(c + 16), packed = u32(c + 20), length = u32(c + 24);
    const size_t nameLen = u16(c + 28), extraLen = u16(c + 30), commentLen = u16(c + 32);
    const uint64_t localAt = u32(c + 42);
    if (at + kCentralSize + nameLen + extraLen + commentLen > dir.size()) return StoredEntry::notZip;
    const std::string entryName(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
    // Moves on before the name is compared, so that `continue` lands on the next record.
    at += kCentralSize + nameLen + extraLen + commentLen;
    if (entryName != name) continue;

    // Bit 0 of the flags marks encryption. A stored entry takes up as many bytes as its content,
    // so unequal sizes are refused too.
    if (method != 0 || (flags & 1) != 0 || packed != length) return StoredEntry::compressed;
    // Tested before the buffer is allocated, so a declared length cannot claim more memory than
    // `limit`.
    if (length > limit) return StoredEntry::tooLarge;
    unsigned char local[kLocalSize];
    if (localAt + kLocalSize > dirAt || !readAt(f.get(), localAt, local, kLocalSize) ||
        u32(local) != kLocalSignature || u16(local + 8) != 0)
      return StoredEntry::notZip;
    // The lengths come from the local header, whose extra field may differ from the directory's.
    // With localAt 100, a 13-byte name and no extra field, the data starts at 143.
    const uint64_t dataAt = localAt + kLocalSize + u16(local + 26) + u16(local + 28);
    if (dataAt + length > dirAt) return StoredEntry::notZip;
    std::string data(length, '\0');
    if (length > 0 && !readAt(f.get(), dataAt, reinterpret_cast<unsigned char*>(data.data()), length))
      return StoredEntry::notZip;
    if (crc32(data) != crc) return StoredEntry::notZip;
    out = std::move(data);
    return StoredEntry::ok;
  }
  // The name counts as missing only when the records fill the directory exactly; bytes left over
  // mean that its count and size disagree.
  return at == dir.size() ? StoredEntry::missing : StoredEntry::notZip;
}

}  // namespace tavu::publish
