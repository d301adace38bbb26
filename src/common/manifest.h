// A release's manifest: its version, its files and their total size. The launcher writes it as its local
// record of an install and posts it when publishing; the service stores and serves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavu {

struct FileEntry {
  std::string path;  // elements separated by "/"
  int64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters
  // The SHA-256 of the blob that holds the file's chunk list (common/chunk_list.h), 64 lowercase
  // hexadecimal characters; empty when the file is not chunked (no "chunks" member).
  std::string chunks{};
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;
  bool filesNull = true;  // read without a file list (or with null): written back as "files":null
  int64_t total = 0;
  // When the publisher made the release, in UTC seconds, later than the release before it; 0 when the
  // manifest has no "published" member (releases of older publishers).
  int64_t published = 0;
};

// Compact JSON with members in the order version, files, total, published (only when set) and path, size,
// sha256, chunks (only when set); strings as appendJSONString writes them.
std::string manifestJSON(const Manifest& m);

}  // namespace tavu
