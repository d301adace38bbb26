// chunklist FILE: writes the chunk list blob of FILE (cut by the publishers' parameter set, as a release
// names it) to standard output. A file below the chunking threshold is not chunked: nothing is written
// and the exit code is 3. Used by the scripts that lay out a release by hand (e2e/lib.sh).
#include <cstdio>
#include <vector>

#include "common/chunk_list.h"
#include "common/chunking.h"

int main(int argc, char** argv) {
  using namespace tavu::chunking;
  if (argc != 2) {
    std::fprintf(stderr, "usage: chunklist FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  Chunker chunker(currentParams());
  std::vector<char> buffer(1 << 20);
  int64_t size = 0;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), in)) {
    chunker.update(buffer.data(), n);
    size += int64_t(n);
  }
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (size < kChunkThreshold) return 3;
  chunker.finish();
  const std::string blob = chunkListBlob(kParamsId, chunker.chunks());
  return std::fwrite(blob.data(), 1, blob.size(), stdout) == blob.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
