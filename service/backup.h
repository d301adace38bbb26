// `tavu-service backup`: a consistent copy of the database, also while the service runs.
#pragma once

#include <string>

namespace tavu::svc {

// Copies <dataDir>/tavu.db with SQLite's online backup: the copy is one transaction's view, with
// every commit made before it began (those still in the write-ahead log too). The copy is a
// single file (no -wal), private to the user (0600), written under a temporary name and renamed
// into place. Gives the process's exit code (0, or 1 with a message on stderr).
int runBackup(const std::string& dataDir, const std::string& to);

}  // namespace tavu::svc
