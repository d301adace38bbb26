// Small zip archives for tests, written by hand: every entry's bytes kept as given (stored), with the
// method the entry claims, so a test can make a package whose description claims to be compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavu::testing {

struct ZipPart {
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored; 8 claims deflate (the bytes are not deflated)
};

inline uint32_t zipCrc32(const std::string& data) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

inline std::string zipOf(const std::vector<ZipPart>& parts) {
  auto u16 = [](std::string& s, uint32_t v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string out, dir;
  for (const auto& p : parts) {
    const uint32_t offset = uint32_t(out.size()), crc = zipCrc32(p.data), size = uint32_t(p.data.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0);
    u16(out, p.method);
    u32(out, 0);
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, uint32_t(p.name.size()));
    u16(out, 0);
    out += p.name + p.data;
    u32(dir, 0x02014b50);
    u16(dir, 20);
    u16(dir, 20);
    u16(dir, 0);
    u16(dir, p.method);
    u32(dir, 0);
    u32(dir, crc);
    u32(dir, size);
    u32(dir, size);
    u16(dir, uint32_t(p.name.size()));
    u16(dir, 0);
    u16(dir, 0);
    u16(dir, 0);
    u16(dir, 0);
    u32(dir, 0);
    u32(dir, offset);
    dir += p.name;
  }
  const uint32_t dirAt = uint32_t(out.size());
  out += dir;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, uint32_t(parts.size()));
  u16(out, uint32_t(parts.size()));
  u32(out, uint32_t(dir.size()));
  u32(out, dirAt);
  u16(out, 0);
  return out;
}

}  // namespace tavu::testing
