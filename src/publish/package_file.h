// The description inside a launcher package (launcher.json in the zip the owner uploads), read through
// the zip's central directory. The build stores it uncompressed, so no inflater is needed: an entry that
// is compressed or encrypted is refused, as is a zip whose directory does not hold together.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavu::publish {

inline constexpr const char* kPackageDescription = "launcher.json";
inline constexpr size_t kPackageDescriptionLimit = 64 * 1024;

enum class StoredEntry {
  ok,
  notZip,      // no end record, or a directory or header that does not hold together
  missing,     // no entry of that name
  compressed,  // compressed or encrypted: only stored entries are read
  tooLarge,    // larger than the limit
};

// The bytes of the entry `name` of the zip at `zip`, stored uncompressed and at most `limit` bytes long,
// checked against its CRC-32. Reads the end record, the central directory and the one entry.
StoredEntry readStoredEntry(const std::filesystem::path& zip, const std::string& name, size_t limit,
                            std::string& out);

}  // namespace tavu::publish
