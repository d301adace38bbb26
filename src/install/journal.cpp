#include "install/journal.h"

#include <optional>
#include <string_view>

#include "install/paths.h"
#include "net/json.h"
#include "platform/files.h"

namespace tavu::install {

namespace fs = std::filesystem;

// One JSON array a line: first ["release", version], then ["file", path, size, sha256] for each file
// placed, with its chunk list's hash as a fifth element when it has one. A line cut short by a crash does not decode and is ignored, as is everything after it.

namespace {

constexpr const char* kJournalName = "journal";

fs::path journalPath(const fs::path& installDir) { return stagingFolder(installDir) / kJournalName; }

// The journal's text up to its last complete line; nothing when there is none or it is not a regular file.
std::optional<std::string> readJournal(const fs::path& installDir) {
  const fs::path p = journalPath(installDir);
  if (platform::isLink(stagingFolder(installDir)) || platform::isLink(p)) return std::nullopt;
  auto text = platform::readFile(p);
  if (!text) return std::nullopt;
  text->resize(text->rfind('\n') == std::string::npos ? 0 : text->rfind('\n') + 1);
  return text;
}

// The lines of `text`, each decoded; stops at the first that does not decode.
std::vector<net::Json> lines(const std::string& text) {
  std::vector<net::Json> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    net::Json j;
    std::string ignored;
    if (!net::decodeJSON(std::string_view(text).substr(start, end - start), j, ignored) || !j.is_array() ||
        j.empty() || !j[0].is_string())
      break;
    out.push_back(std::move(j));
  }
  return out;
}

bool isRelease(const net::Json& line, const std::string& version) {
  return line.size() == 2 && line[0] == "release" && line[1].is_string() && line[1].get<std::string>() == version;
}

std::string releaseLine(const std::string& version) {
  return net::encodeJSON(net::Json::array({"release", version})).value_or("") + "\n";
}

std::string fileLine(const FileEntry& f) {
  net::Json line = net::Json::array({"file", f.path, f.size, f.sha256});
  if (!f.chunks.empty()) line.push_back(f.chunks);
  return net::encodeJSON(line).value_or("") + "\n";
}

}  // namespace

Journal::~Journal() {
  if (file_) std::fclose(file_);
}

void Journal::open(const fs::path& installDir, const std::string& version) {
  std::lock_guard lock(mutex_);
  const fs::path p = journalPath(installDir);
  std::string reason;
  if (auto text = readJournal(installDir); text) {
    auto read = lines(*text);
    if (!read.empty() && isRelease(read[0], version)) {
      // Continued after its last complete line, so that a line cut short is written over.
      file_ = platform::openExistingFile(p, int64_t(text->size()), reason);
      if (file_) return;
    }
  }
  file_ = platform::createNewFile(p, reason);
  if (!file_) return;
  const std::string head = releaseLine(version);
  if (std::fwrite(head.data(), 1, head.size(), file_) != head.size() || std::fflush(file_) != 0) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void Journal::record(const std::vector<const FileEntry*>& placed) {
  std::string text;
  for (const FileEntry* f : placed) text += fileLine(*f);
  std::lock_guard lock(mutex_);
  if (!file_) return;
  // A record that does not reach the disk only costs the file's bytes again; the journal is not flushed
  // to the disk for each one.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

std::unordered_map<std::string, FileEntry> journaled(const fs::path& installDir, const std::string& version) {
  std::unordered_map<std::string, FileEntry> out;
  auto text = readJournal(installDir);
  if (!text) return out;
  auto read = lines(*text);
  if (read.empty() || !isRelease(read[0], version)) return out;
  for (size_t i = 1; i < read.size(); i++) {
    const net::Json& l = read[i];
    if ((l.size() != 4 && l.size() != 5) || l[0] != "file" || !l[1].is_string() || !l[2].is_number_integer() ||
        !l[3].is_string() || (l.size() == 5 && !l[4].is_string()))
      continue;
    FileEntry f{l[1].get<std::string>(), l[2].get<int64_t>(), l[3].get<std::string>(),
                l.size() == 5 ? l[4].get<std::string>() : std::string()};
    out.insert_or_assign(f.path, std::move(f));
  }
  return out;
}

std::string journalRelease(const fs::path& installDir) {
  auto text = readJournal(installDir);
  if (!text) return {};
  auto read = lines(*text);
  if (read.empty() || read[0].size() != 2 || read[0][0] != "release" || !read[0][1].is_string()) return {};
  return read[0][1].get<std::string>();
}

void strikeJournaled(const fs::path& installDir, const std::string& version, const std::vector<std::string>& paths) {
  auto kept = journaled(installDir, version);
  if (kept.empty()) return;
  for (const auto& p : paths) kept.erase(p);
  std::string text = releaseLine(version);
  for (const auto& [path, f] : kept) text += fileLine(f);
  std::string ignored;  // a journal that keeps a damaged file's record is found again by the next verify
  platform::writeFileAtomic(journalPath(installDir), text, 0644, ignored);
}

}  // namespace tavu::install
