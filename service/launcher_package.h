// The launcher package the owner uploads: a zip holding the launcher executable (tavu-launcher.exe),
// its installer and their description (launcher.json):
//   {"version": "x.y.z",
//    "launcher":  {"path": "tavu-launcher.exe", "size": N, "sha256": "<hex>"},
//    "installer": {"path": "TAVU-Setup.exe",    "size": N, "sha256": "<hex>"}}
// The service reads the package when it arrives, checks the files against the description and keeps
// both files as blobs; the record of the current package (launcher/current.json in the data folder)
// names them, with the description's exact bytes and its signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavu::svc {

// What the package is checked against: the largest file it may hold (declared and read), and the
// largest description.
inline constexpr std::uint64_t kDescriptionLimit = 64 * 1024;
inline constexpr const char* kLauncherExeName = "tavu-launcher.exe";
inline constexpr const char* kDescriptionName = "launcher.json";

struct PackageFile {
  std::string path;  // the entry's name in the zip
  std::uint64_t size = 0;
  std::string sha256;
};

struct LauncherPackage {
  std::string version;      // x.y.z
  std::string description;  // launcher.json, byte for byte
  std::string signature;    // base64 DER over `description`; empty when unsigned
  std::string zip;          // the zip's SHA-256 (a blob)
  std::uint64_t zipSize = 0;
  PackageFile launcher;
  std::optional<PackageFile> installer;
};

// A temporary file that is removed when the object ends, unless it was moved away.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A package read and checked: the description's fields, and the executable and installer taken out
// into temporary files whose content has been hashed as it was written.
struct CheckedPackage {
  LauncherPackage package;  // zip, zipSize and signature left for the caller
  TempFile launcherFile;
  TempFile installerFile;  // empty path when the description names no installer
};

// Reads the zip at `zipPath` and checks it: a whole zip (libzip, ZIP_CHECKCONS) of sound entry names
// (no "..", no absolute path, no drive, no duplicates), holding launcher.json (at most
// kDescriptionLimit bytes) that names tavu-launcher.exe and optionally an installer by path, size and
// SHA-256, with a version x.y.z. Each named file is streamed out into `tempDir` in pieces, never more
// than `fileLimit` bytes or than the size it declares, and its size and hash compared with the
// description. Gives "" on success, else the refusal's text (messages.h).
std::string checkLauncherPackage(const std::string& zipPath, const std::string& tempDir,
                                 std::uint64_t fileLimit, CheckedPackage* out);

// True for "x.y.z": three groups of 1 to 9 digits.
bool isLauncherVersion(const std::string& text);

// The record of the current package, as stored, and read back (nothing when it is not a record).
std::string packageRecord(const LauncherPackage& p);
std::optional<LauncherPackage> readPackageRecord(const std::string& text);

}  // namespace tavu::svc
