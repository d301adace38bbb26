// Files on disk under the data folder: the content-addressed blob store, the launcher package,
// and the temporary folder that uploads are streamed into. Blobs are public (readable by a web server
// of another user); the rest is the service's own. Every file is written to a temporary
// name, flushed to disk and renamed into place, so a crash never leaves a half-written file
// under a final name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavu::svc {

class BlobStore {
 public:
  // Creates the folders when missing, clears the temporary files that no running instance owns
  // (leftovers of a crash) and makes this instance's temporary folder. Several instances, on
  // one host or sharing the folder, may use one data folder. Throws std::runtime_error when the
  // folders cannot be made.
  explicit BlobStore(const std::string& dataDir);
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  const std::string& tempDir() const { return tempDir_; }
  // Where the blob with this SHA-256 (64 lowercase hexadecimal characters) lives.
  std::string blobPath(const std::string& sha256) const;
  // The stored blob's size, or nothing when it is absent.
  std::optional<std::uint64_t> blobSize(const std::string& sha256) const;

  // Moves a temporary file whose content has been verified to hash to `sha256` into the store.
  // False with `error` set when the file system refuses.
  bool adoptBlob(const std::string& tempPath, const std::string& sha256, std::string* error);

  // Copies a file from anywhere into the store; gives its hash and size.
  bool importFile(const std::string& path, std::string* sha256, std::uint64_t* size,
                  std::string* error);

  // One stored blob: its name, size and modification time (seconds since 1970).
  struct StoredBlob {
    std::string sha256;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
  };
  // Every blob in the store; files under other names are left out.
  std::vector<StoredBlob> listBlobs() const;
  // Removes a stored blob; false with `error` set when the file system refuses (a blob already gone
  // counts as removed).
  bool removeBlob(const std::string& sha256, std::string* error);

  // The launcher package an older version kept as launcher/tavu-launcher.zip, before packages were
  // recorded; served until a package is uploaded.
  const std::string& launcherPath() const { return launcherPath_; }
  bool hasLauncher() const;
  // The record of the current launcher package (launcher/current.json; see launcher_package.h), or
  // nothing when none was uploaded. Replaced whole by one rename, so a reader sees the old record or
  // the new one.
  std::optional<std::string> launcherRecord() const;
  bool writeLauncherRecord(const std::string& text, std::string* error);

  // Writes `content` to a temporary file in the temporary folder, flushed to disk. Gives its path.
  std::optional<std::string> writeTemp(const std::string& content, std::string* error);

 private:
  // `publicBlob`: the file becomes 0644 in a folder of 0755 (blobs are public content).
  bool moveIntoPlace(const std::string& from, const std::string& to, std::string* error,
                     bool publicBlob = false);
  void clearLeftovers();
  void mendBlobModes();

  std::string blobDir_;
  std::string tempRoot_;
  std::string instanceDir_;
  std::string id_;
  int lockFd_ = -1;
  std::string tempDir_;
  std::string launcherPath_;
  std::string launcherRecordPath_;
};

}  // namespace tavu::svc
