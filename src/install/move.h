// The install folder of the player's choice: where the game lives, how a chosen folder is judged, and the
// move of an installation from one folder to another.
//
// The game always lives in a folder of its own, "TAVU Game" inside the folder the player chose (or the
// data folder's "game"): the download's clean-up and the uninstall remove every file the release does not
// name, so the player's own files must never share that folder.
//
// A move renames the folder when both places are on one volume. Across volumes it copies every file,
// checks size and SHA-256 of each file the local manifest names, and only then records the new folder and
// deletes the old copy. The journal "move.json" in the data folder says what a move was doing; a launcher
// that starts beside one finishes it (the new copy was complete and checked) or rolls it back (the new copy
// is deleted, the old one was never touched).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"

namespace tavu::install {

inline constexpr const char* kGameFolderName = "TAVU Game";
inline constexpr const char* kDefaultGameFolder = "game";               // in the data folder
inline constexpr const char* kInstallFolderFile = "install.json";       // in the data folder
inline constexpr const char* kMoveJournalFile = "move.json";            // in the data folder
inline constexpr const char* kFolderLockFile = ".tavu-folder.lock";     // in the install folder

// The recorded install folder (install.json in the data folder), or the data folder's "game".
std::filesystem::path recordedInstallDir(const std::filesystem::path& dataDir);
// Records `dir` as the install folder, written whole or not at all.
bool recordInstallDir(const std::filesystem::path& dataDir, const std::filesystem::path& dir, std::string& error);

// True when the folder holds anything besides its lock file (or cannot be listed).
bool holdsFiles(const std::filesystem::path& dir);

// What a chosen folder would give.
struct Target {
  std::filesystem::path dir;  // the game's own folder: "<chosen>/TAVU Game", or the default
  bool adopt = false;         // it already holds an installation and the current folder none: switch only
  std::string refusal;        // empty when the choice may be taken, else the player's text
};

// Judges the folder the player chose (empty: back to the data folder's "game") against the data folder and
// the current install folder. Refused: a folder that does not exist or is not absolute; a place inside the
// data folder (other than the default); the current folder itself, or one inside or around it; a
// "TAVU Game" that is a link, or holds files and is no installation of the game; an installation there
// while the current folder holds one too.
Target planTarget(const std::filesystem::path& dataDir, const std::filesystem::path& current,
                  const std::string& chosen);

struct MoveOptions {
  // Bytes moved so far of `total`, and the file being copied ("/" separators).
  std::function<void(int64_t done, int64_t total, const std::string& file)> progress;
  // Test switches: take the copy path as if the rename had failed across volumes; stop after copying this
  // many files (>= 0) or right after the check, leaving disk and journal as a killed launcher would; a
  // hook that runs between the copy and its check.
  bool forceCopy = false;
  int stopAfterFiles = -1;
  bool stopAfterCheck = false;
  std::function<void(const std::filesystem::path& to)> afterCopy;
};

// Moves the installation in `from` into `to` (absent or empty), then records `to`. On failure `from`
// stays as it was, the record too, and whatever was copied is deleted. `releaseOld` runs before the
// old folder is renamed or deleted (to let go of its lock).
Error moveInstallation(const std::filesystem::path& dataDir, const std::filesystem::path& from,
                       const std::filesystem::path& to, const MoveOptions& options,
                       const std::function<void()>& releaseOld = {});

// At start-up, before the install folder is used: finishes or rolls back a move that a launcher ended
// in. Gives the install folder to use, and a line for the log when it did anything.
std::filesystem::path settleMove(const std::filesystem::path& dataDir, std::string& note);

}  // namespace tavu::install
