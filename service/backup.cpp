/*
 * Copies a live SQLite database so that the target path gets a complete copy or is left as it was.
 * runBackup creates an empty temporary file beside the target, copyInto fills it through SQLite's
 * backup API, and the file is flushed and then renamed over the target. Flushing before the rename
 * matters: a crash could otherwise leave the target's name on unwritten data. A failure once the
 * temporary file exists leads to one cleanup branch that removes it and returns 1.
 */
#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto.h"

namespace tavu::svc {

namespace {

struct Connection {
  sqlite3* db = nullptr;
  // Closing null does nothing, and a failed open can still leave a handle to free, so the early
  // returns in copyInto need no cleanup.
  ~Connection() { sqlite3_close(db); }
  std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

bool fsyncFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// "x/a.db" gives "x", "/a.db" gives "/", and a bare "a.db" gives ".".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the database into `temp`; false with `error`.
bool copyInto(const std::string& source, const std::string& temp, std::string* error) {
  Connection src;
  // Read-write without create: a missing database is an error, and a reader of a WAL database
  // may need to create its shared-memory file.
  if (sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = "cannot open " + source + ": " + src.error();
    return false;
  }
  sqlite3_busy_timeout(src.db, 5000);
  Connection dst;
  if (sqlite3_open_v2(temp.c_str(), &dst.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *error = "cannot create " + temp + ": " + dst.error();
    return false;
  }
  sqlite3_backup* b = sqlite3_backup_init(dst.db, "main", src.db, "main");
  if (b == nullptr) {
    *error = "cannot start the backup: " + dst.error();
    return false;
  }
  // All pages in one step: one read transaction, so one consistent view of the source.
  int rc;
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
    sqlite3_sleep(50);
  // Runs whatever the step returned: it frees the backup handle, which must go before dst is
  // closed.
  int done = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE || done != SQLITE_OK) {
    *error = "backup failed: " + dst.error();
    return false;
  }
  // The copy stands alone: no write-ahead log beside it.
  char* err = nullptr;
  if (sqlite3_exec(dst.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err) != SQLITE_OK) {
    *error = std::string("backup failed: ") + (err ? err : "journal mode");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace

int runBackup(const std::string& dataDir, const std::string& to) {
  std::string source = dataDir + "/tavu.db";
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) {
    std::fprintf(stderr, "tavu-service backup: no database at %s\n", source.c_str());
    return 1;
  }
  std::string temp = to + ".part-" + randomHex(6);
  // O_EXCL refuses an existing name, and mode 0600 applies before any data is in the file; SQLite
  // then opens this empty file as a new database.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "tavu-service backup: cannot create %s: %s\n", temp.c_str(),
                 std::strerror(errno));
    return 1;
  }
  ::close(fd);
  std::string error;
  bool ok = copyInto(source, temp, &error);
  if (ok && !fsyncFile(temp, O_RDONLY)) {
    error = "cannot flush " + temp;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), to.c_str()) != 0) {
    error = "cannot rename to " + to + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    ::unlink((temp + "-journal").c_str());
    std::fprintf(stderr, "tavu-service backup: %s\n", error.c_str());
    return 1;
  }
  // The new name is an entry in the folder, so the folder is flushed too; the exit code does not
  // depend on it.
  fsyncFile(folderOf(to), O_RDONLY | O_DIRECTORY);
  std::printf("backed up %s to %s\n", source.c_str(), to.c_str());
  return 0;
}

}  // namespace tavu::svc
