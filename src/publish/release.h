// Game release publishing: the release manifest made from a folder on disk, and its upload to the game
// service (the blobs the service lacks, then the release itself).
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/manifest.h"
#include "publish/service_reply.h"

namespace tavu::publish {

// One published file: its manifest entry and where it lies under the release folder.
struct ReleaseFile {
  FileEntry entry;
  std::filesystem::path relative;  // platform form
  std::string chunkList;           // the chunk list's blob when entry.chunks is set (common/chunk_list.h)
};

// True when `dir` holds an entry "Game.exe" and a file (not a folder) "web/index.html".
bool isReleaseFolder(const std::filesystem::path& dir);

// Walks the release folder (each folder's entries in lexical order, links never followed) and hashes
// every regular file in one streamed pass, cutting each file of at least 1 MiB into chunks in the same
// pass (its entry then names its chunk list), leaving out files whose names begin with "." and the root's
// "config.json". The files come back sorted by the bytes of their paths. Gives false with the file
// system's failure (disk) when a folder or file cannot be read, and unsafePath with the link's path when the
// folder holds a link anywhere. With `cut` false no file is chunked and no entry names a list.
Error collectRelease(const std::filesystem::path& dir, std::vector<ReleaseFile>& files, bool cut = true);

// The SHA-256 of every entry's path followed by its hash text, in the given order, without separators.
std::string releaseDigest(const std::vector<FileEntry>& entries);

// "YYYY.MM.DD-HHMM-" and the digest's first six characters, from a broken-down local time.
std::string releaseVersion(const std::tm& local, const std::string& digest);

// The local time now.
std::tm localNow();

// The publish task's work: builds the release from `dir`, uploads the blobs the service lacks (HEAD,
// then PUT; each file's, then its chunk list's), then posts the release, reporting `total`, `file` and `done` through the status record.
// Nothing is retried. A blob the service refuses gives `refused` with the blob's path as context; a
// refused release gives `refused` without context. With a signing key (signing_key.h) the release POST
// carries "X-Release-Signature", the signature of the exact manifest bytes it posts; a launcher with a
// release key built in fails (signingKey) before anything is read or sent when the key is missing or
// another.
// A folder whose files are exactly those of the service's current release is no new release: nothing
// is asked, uploaded or posted, and `posted` (when given) stays false; it is true once a release was
// accepted. The figures count the bytes of the blobs the service lacks, each content once.
// `chunks` false publishes every file whole, without chunk lists, as publishers before chunk lists did
// (the publishing benchmark compares the two; the owner's route always makes lists).
Error publish(const TaskContext& context, const std::filesystem::path& dir, const std::string& token,
              bool* posted = nullptr, bool chunks = true);

// Publishes the files of the service's release `id` (digits) again as a new release, made and signed as a
// publish makes one: a version of this minute (its six characters from the digest and the publishing
// time, so it never repeats the older release's) and a publishing time after the current release's. Nothing
// is uploaded: the service holds every blob a kept release names. Gives the new version; when the service
// refuses a request, `refusal` holds its status and text.
Error rollback(const TaskContext& context, const std::string& id, const std::string& token, std::string& version,
               ServiceReply& refusal);

}  // namespace tavu::publish
