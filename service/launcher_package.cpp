#include "launcher_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <vector>

#include "crypto.h"
#include "json_int.h"
#include "messages.h"
#include "text.h"

namespace tavu::svc {

namespace {

// Entries a launcher package may hold; the package's central directory is read whole, so this bounds it.
constexpr zip_int64_t kZipEntries = 100000;
constexpr std::size_t kReadPiece = 64 * 1024;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// An entry's name as a refusal may show it: names that are not UTF-8 or are very long are left out.
std::string shown(const std::string& name) {
  if (name.size() > 200 || !isValidUtf8(name)) return "?";
  return name;
}

// A name that could land outside the folder the zip is unpacked into: absolute, with a drive, or with
// a ".." part (either slash counts, as Windows reads both).
bool unsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  if (name.find('\0') != std::string::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// One file of the description: {"path", "size", "sha256"}.
bool readFileEntry(const nlohmann::json& j, PackageFile* out) {
  if (!j.is_object()) return false;
  auto path = j.find("path");
  auto size = j.find("size");
  auto sum = j.find("sha256");
  if (path == j.end() || size == j.end() || sum == j.end()) return false;
  if (!path->is_string() || !sum->is_string()) return false;
  std::optional<std::int64_t> n = jsonInt(*size);
  if (!n || *n < 0) return false;
  out->path = path->get<std::string>();
  out->size = static_cast<std::uint64_t>(*n);
  out->sha256 = sum->get<std::string>();
  return !unsafeName(out->path) && isSha256Hex(out->sha256);
}

// Reads an entry into `sink`, a piece at a time, refusing more than `declared` bytes (a zip may
// declare a small size and inflate to far more). Gives the refusal's text or "".
template <typename Sink>
std::string readEntry(zip_t* archive, zip_uint64_t index, const std::string& name, std::uint64_t declared,
                      Sink&& sink) {
  ZipFilePtr file(zip_fopen_index(archive, index, 0));
  if (!file) return msg::kPackageBroken + shown(name);
  std::vector<char> buffer(kReadPiece);
  std::uint64_t total = 0;
  for (;;) {
    // One byte more than is left to read, so a longer entry shows itself without being read on.
    std::uint64_t left = declared - total + 1;
    zip_uint64_t ask = left < buffer.size() ? left : buffer.size();
    zip_int64_t n = zip_fread(file.get(), buffer.data(), ask);
    if (n < 0) return msg::kPackageBroken + shown(name);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > declared) return msg::kPackageSize + shown(name);
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return msg::kStoreFailed;
  }
  if (total != declared) return msg::kPackageBroken + shown(name);
  return {};
}

std::string extract(zip_t* archive, const std::map<std::string, zip_uint64_t>& names, const PackageFile& want,
                    const std::string& tempDir, std::uint64_t fileLimit, TempFile* out) {
  auto at = names.find(want.path);
  if (at == names.end()) return msg::kPackageMissingFile + shown(want.path);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, at->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return msg::kPackageBroken + shown(want.path);
  if (want.size > fileLimit || st.size > fileLimit) return msg::kPackageTooLarge + shown(want.path);
  if (st.size != want.size) return msg::kPackageSize + shown(want.path);

  std::string path = tempDir + "/launcher-" + randomHex(16) + ".part";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return msg::kStoreFailed;
  *out = TempFile(path);
  Sha256 hash;
  std::string refusal = readEntry(archive, at->second, want.path, want.size, [&](const char* data, std::size_t n) {
    hash.update(data, n);
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::write(fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  });
  if (::close(fd) != 0 && refusal.empty()) refusal = msg::kStoreFailed;
  if (!refusal.empty()) return refusal;
  if (hash.hexDigest() != want.sha256) return msg::kPackageHash + shown(want.path);
  return {};
}

}  // namespace

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

bool isLauncherVersion(const std::string& text) {
  int groups = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 9) return false;
    } else if (c == '.' && digits > 0 && groups < 2) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

std::string checkLauncherPackage(const std::string& zipPath, const std::string& tempDir,
                                 std::uint64_t fileLimit, CheckedPackage* out) {
  // A whole zip archive, as libzip reads one: its end record and central directory are where they say
  // they are, and every entry's local header agrees with its directory entry and lies before the
  // directory (ZIP_CHECKCONS). A file cut short, anything else that begins with "PK", and a file too
  // short for an end record are refused.
  struct stat fileStat{};
  if (::stat(zipPath.c_str(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_size < 22)
    return msg::kNotZip;
  int err = 0;
  ZipPtr archive(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!archive) return msg::kNotZip;
  zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || entries > kZipEntries) return msg::kNotZip;

  std::map<std::string, zip_uint64_t> names;
  std::set<std::string> folded;  // Windows' file names ignore letter case
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) return msg::kNotZip;
    std::string name = raw;
    if (unsafeName(name) || !folded.insert(asciiLower(name)).second) return msg::kPackageEntry + shown(name);
    names.emplace(name, static_cast<zip_uint64_t>(i));
  }
  if (!names.count(kLauncherExeName)) return msg::kPackageNoExe;
  auto described = names.find(kDescriptionName);
  if (described == names.end()) return msg::kPackageNoDescription;

  // The description, read whole (it is small), byte for byte.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), described->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return msg::kPackageBroken + std::string(kDescriptionName);
  if (st.size > kDescriptionLimit) return msg::kPackageTooLarge + std::string(kDescriptionName);
  std::string text;
  std::string refusal = readEntry(archive.get(), described->second, kDescriptionName, st.size,
                                  [&](const char* data, std::size_t n) {
                                    text.append(data, n);
                                    return true;
                                  });
  if (!refusal.empty()) return refusal;

  LauncherPackage& p = out->package;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return msg::kPackageDescription;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string()) return msg::kPackageDescription;
  if (!isLauncherVersion(version->get<std::string>())) return msg::kPackageVersion;
  p.version = version->get<std::string>();
  auto launcher = j.find("launcher");
  if (launcher == j.end() || !readFileEntry(*launcher, &p.launcher) || p.launcher.path != kLauncherExeName)
    return msg::kPackageDescription;
  auto installer = j.find("installer");
  if (installer != j.end()) {
    PackageFile f;
    if (!readFileEntry(*installer, &f) || f.path == kLauncherExeName || f.path == kDescriptionName)
      return msg::kPackageDescription;
    p.installer = f;
  }
  p.description = std::move(text);

  refusal = extract(archive.get(), names, p.launcher, tempDir, fileLimit, &out->launcherFile);
  if (!refusal.empty()) return refusal;
  if (p.installer) {
    refusal = extract(archive.get(), names, *p.installer, tempDir, fileLimit, &out->installerFile);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

std::string packageRecord(const LauncherPackage& p) {
  auto file = [](const PackageFile& f) {
    return nlohmann::json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
  };
  nlohmann::json j = {{"version", p.version},     {"zip", p.zip},
                      {"zipSize", p.zipSize},     {"launcher", file(p.launcher)},
                      {"description", p.description}, {"signature", p.signature}};
  if (p.installer) j["installer"] = file(*p.installer);
  return j.dump();
}

std::optional<LauncherPackage> readPackageRecord(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  LauncherPackage p;
  auto str = [&](const char* key, std::string* to) {
    auto at = j.find(key);
    if (at == j.end() || !at->is_string()) return false;
    *to = at->get<std::string>();
    return true;
  };
  if (!str("version", &p.version) || !str("zip", &p.zip) || !str("description", &p.description) ||
      !str("signature", &p.signature) || !isSha256Hex(p.zip))
    return std::nullopt;
  auto size = j.find("zipSize");
  std::optional<std::int64_t> n = size == j.end() ? std::nullopt : jsonInt(*size);
  if (!n || *n < 0) return std::nullopt;
  p.zipSize = static_cast<std::uint64_t>(*n);
  auto launcher = j.find("launcher");
  if (launcher == j.end() || !readFileEntry(*launcher, &p.launcher)) return std::nullopt;
  auto installer = j.find("installer");
  if (installer != j.end()) {
    PackageFile f;
    if (!readFileEntry(*installer, &f)) return std::nullopt;
    p.installer = f;
  }
  return p;
}

}  // namespace tavu::svc
