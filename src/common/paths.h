// The release rule, shared by the launcher (before it writes a file) and the service (before it accepts
// a release): which paths and versions a release may carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavu {

// The launcher's staging folder at the top of an install folder: part files and the download's journal.
// A release never names it, in any letter case.
inline constexpr std::string_view kStagingFolder = ".tavu-staging";

// Bytes of one path element: 255 is what the file systems players install on allow (NTFS counts UTF-16
// units, ext4 bytes; counting bytes refuses a little more than Windows would, never less than Linux).
inline constexpr size_t kPathElementLimit = 255;

// True when a release path must not be written or accepted: a first element that is the staging folder
// (any letter case); ".." anywhere; "\" anywhere (releases are
// written with "/" only; a backslash is a separator on Windows and an ordinary character elsewhere, so
// "data\x.bin" would be "data/x.bin" on one system and a file of its own on the other); absolute ("/" at
// the start, a drive letter with a colon); text that is not UTF-8; and, per element (split on "/"): an
// empty element, one longer than kPathElementLimit bytes, ":", one of < > " | ? * or a control
// character (C0, DEL or C1), a format character (category Cf: zero-width and direction marks, the byte
// order mark), a space other than U+0020 (categories Zs, Zl, Zp: no-break, thin, ideographic, line and
// paragraph separators), a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a
// superscript 1, 2 or 3, CONIN$, CONOUT$, with or without an extension, any letter case), or a final dot
// or space. Most of these cannot be made on Windows at all; the invisible characters can, but no player
// could tell such a file from its visible twin.
bool unsafePath(std::string_view path);

// The folder at the top of an install folder that keeps the chunk lists of the installed files (one per
// chunked file, named by the file's SHA-256), so that an update finds the chunks the disk already holds.
// It moves with the install folder. A release never names it, in any letter case (reservedPath).
inline constexpr std::string_view kChunkFolder = ".tavu-chunks";

// True when the path names one of the launcher's own files in the install folder (the table
// kReservedPaths in paths.cpp: the local manifest, the game's configuration, part files, anything in the
// chunk folder), compared
// without regard to letter case.
bool reservedPath(std::string_view path);

// True when a release version must not be published or installed: empty, longer than 128 bytes, or
// holding anything but ASCII letters, digits and . _ + - (a version is shown in pages and logs and stored
// as text; the publisher makes versions such as 2025.05.07-1432-0d41e7).
inline constexpr size_t kVersionLimit = 128;
bool unsafeVersion(std::string_view version);

// The path folded for a case-insensitive file system: Unicode simple case folding (CaseFolding.txt,
// status C and S, from tables generated from the Unicode data at build time), so "data/É.bin" and
// "data/é.bin" fold alike, as they name one file on Windows. Bytes that are not UTF-8 are kept as they are.
std::string foldCase(std::string_view path);

// The first path of `paths` that equals an earlier one after foldCase, or "" when none does. Exact
// duplicates count as well.
std::string caseCollision(const std::vector<std::string_view>& paths);

}  // namespace tavu
