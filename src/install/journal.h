// The journal of a download that has not finished: every file it has placed, recorded as it is placed,
// so that a download that is continued — after a pause, a failed attempt, a crash or a power cut —
// never fetches those files again. The local manifest keeps naming the installed release until the whole
// download is done; the journal lives beside the part files in the staging folder and goes with it when
// the download is committed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/manifest.h"

namespace tavu::install {

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens the journal for the download of release `version`: one for that release is continued, any
  // other is replaced. A journal that cannot be opened leaves the download to run without one (it then
  // only costs bytes when continued). The staging folder must exist and be a real folder.
  void open(const std::filesystem::path& installDir, const std::string& version);
  // Records files placed: each one's content and its rename must already be on the disk. Safe from any
  // thread.
  void record(const std::vector<const FileEntry*>& placed);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// The files that the journal of release `version` records as placed, by path (of a path recorded twice,
// the last); empty when there is no journal or it belongs to another release.
std::unordered_map<std::string, FileEntry> journaled(const std::filesystem::path& installDir,
                                                     const std::string& version);

// The release whose unfinished download the journal records; "" when there is none.
std::string journalRelease(const std::filesystem::path& installDir);

// Rewrites the journal of release `version` without the records of `paths` (files found damaged: they are
// needed again). Nothing when the journal belongs to another release.
void strikeJournaled(const std::filesystem::path& installDir, const std::string& version,
                     const std::vector<std::string>& paths);

}  // namespace tavu::install
