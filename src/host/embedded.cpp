/*
 * Serves files by path from a sorted map whose values are views, either into a packed archive or
 * into strings the tree owns. fromPack fills the map in one pass over the archive, and folders
 * exist only as path prefixes, so isFolder and list work by searching the key order.
 */
#include "host/embedded.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <set>

namespace tavu {

namespace {
// Reads a little-endian number from the front of `in` and moves past it: bytes 01 02 00 00 give
// 513. Too short an input gives false and consumes nothing.
bool readU32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(in[size_t(i)]);
  in.remove_prefix(4);
  return true;
}
bool readU64(std::string_view& in, uint64_t& v) {
  if (in.size() < 8) return false;
  v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(in[size_t(i)]);
  in.remove_prefix(8);
  return true;
}
}  // namespace

// Layout: the eight-byte mark, a u32 count, then per file a u32 name length, the name, a u64 data
// length and the data. Each length is compared with what is left before it is used. A repeated
// name keeps its last data.
std::optional<EmbeddedTree> EmbeddedTree::fromPack(std::string_view pack) {
  if (pack.substr(0, 8) != "TAVUPACK") return std::nullopt;
  pack.remove_prefix(8);
  uint32_t count;
  if (!readU32(pack, count)) return std::nullopt;
  EmbeddedTree tree;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t nameLen;
    uint64_t dataLen;
    if (!readU32(pack, nameLen) || pack.size() < nameLen) return std::nullopt;
    std::string name(pack.substr(0, nameLen));
    pack.remove_prefix(nameLen);
    if (!readU64(pack, dataLen) || pack.size() < dataLen) return std::nullopt;
    tree.files_[name] = pack.substr(0, size_t(dataLen));
    pack.remove_prefix(size_t(dataLen));
  }
  return tree;
}

void EmbeddedTree::add(const std::string& path, std::string data) {
  // The string sits behind a pointer because files_ holds a view into it: a short string may keep
  // its characters inside the object, and growth of owned_ would then move them.
  owned_.push_back(std::make_unique<std::string>(std::move(data)));
  files_[path] = *owned_.back();
}

std::optional<std::string_view> EmbeddedTree::file(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool EmbeddedTree::isFolder(std::string_view path) const {
  if (path.empty()) return true;
  // The slash keeps "models" from matching "models2/a.txt".
  std::string prefix = std::string(path) + "/";
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::vector<EmbeddedTree::Entry> EmbeddedTree::list(std::string_view folder) const {
  std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  // Sets, since a folder turns up once per file beneath it.
  std::set<std::string> folders, files;
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    std::string rest = it->first.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string::npos) files.insert(rest);
    else folders.insert(rest.substr(0, slash));
  }
  std::vector<Entry> out;
  for (const auto& f : folders) out.push_back({f, true});
  for (const auto& f : files) out.push_back({f, false});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

}  // namespace tavu
