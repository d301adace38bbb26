// The release path-safety rule, shared by the launcher (before it writes a file) and the service (before
// it accepts a release).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavu {

// The launcher's staging folder at the top of an install folder: part files and the download's journal.
// A release never names it, in any letter case.
inline constexpr std::string_view kStagingFolder = ".tavu-staging";

// True when a release path must not be written or accepted: a first element that is the staging folder
// (any letter case); ".." anywhere; absolute ("/" or "\" at the
// start, a drive letter with a colon); a "\\?\" prefix or "\\" anywhere; and, per element (split on "/"
// and "\"): an empty element, ":", one of < > " | ? * or a control character, a Windows device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$, with or
// without an extension, any letter case), or a final dot or space. A release published from a real Windows
// folder never holds such a path.
bool unsafePath(std::string_view path);

// The path folded for a case-insensitive file system: ASCII letters in lower case (Windows folds
// other letters too, but releases name their files in ASCII; two paths that differ only outside ASCII
// are kept apart, which errs on the side of refusing nothing legitimate).
std::string foldCase(std::string_view path);

// The first path of `paths` that equals an earlier one without regard to ASCII letter case, or "" when
// none does. Exact duplicates count as well.
std::string caseCollision(const std::vector<std::string_view>& paths);

}  // namespace tavu
