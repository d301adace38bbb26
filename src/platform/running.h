// Whether a program is running, found by its image: a launcher started after the game (or again, after
// ending) still sees the game that runs from its install folder.
#pragma once

#include <filesystem>

namespace tavu::platform {

// True when a process of this user runs the executable `image` (an absolute path). POSIX reads
// /proc/<pid>/exe (an image replaced on the disk while it runs still counts); Windows walks the process
// list and compares each Game.exe's full image name without regard to letter case. False when the list
// cannot be read.
bool runningFrom(const std::filesystem::path& image);

}  // namespace tavu::platform
