// The page tree held inside the executable. The build packs the built page folder into one archive
// (cmake/pack-tree.mjs) that is linked into the binary; nothing is read from disk at run time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu {

class EmbeddedTree {
 public:
  // Reads an archive made by cmake/pack-tree.mjs. The tree keeps views into `pack`, which must outlive it.
  // Gives nothing for a malformed archive.
  static std::optional<EmbeddedTree> fromPack(std::string_view pack);

  // Adds a file (tests build small trees this way); the tree keeps its own copy.
  void add(const std::string& path, std::string data);

  // A file's content by its path relative to the root ("index.html", "models/kid.txt").
  std::optional<std::string_view> file(std::string_view path) const;
  // True for the root ("") and every folder that holds a file.
  bool isFolder(std::string_view path) const;

  struct Entry {
    std::string name;
    bool folder;
  };
  // The entries of a folder, sorted by name.
  std::vector<Entry> list(std::string_view folder) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

// The tree linked into this executable.
const EmbeddedTree& uiTree();

}  // namespace tavu
