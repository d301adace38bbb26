// The extended form of Windows paths, a pure function of its text: tested on every platform.
#include "platform/long_path.h"

#include <gtest/gtest.h>

namespace tavu::platform {
namespace {

// Runs one table through extendedPath and compares the whole result. The first group is absolute
// paths that get converted; in the two later groups `in` and `out` are the same text, which pins
// down that such paths come back untouched, even with a ".." inside. A new rule in extendedPath
// needs a row here.
TEST(ExtendedPath, Conversions) {
  struct Case {
    // Only labels a failure; it plays no part in the comparison.
    const char* name;
    std::wstring in, out;
  };
  // 40 characters of folders, 240 of "d" and 9 for "\file.bin" make 289, and ".part" brings the
  // input to 294, past MAX_PATH. The text is already clean, so the expected result differs only by
  // the four-character prefix.
  const std::wstring deep =
      L"C:\\Users\\player\\AppData\\Local\\TAVU\\game\\" + std::wstring(240, L'd') + L"\\file.bin";
  const Case cases[] = {
      {"drive path", L"C:\\Users\\p\\TAVU\\game", L"\\\\?\\C:\\Users\\p\\TAVU\\game"},
      {"drive root", L"C:\\", L"\\\\?\\C:\\"},
      {"lower-case drive", L"d:\\x", L"\\\\?\\D:\\x"},
      {"forward slashes", L"C:/TAVU/game/data/a.bin", L"\\\\?\\C:\\TAVU\\game\\data\\a.bin"},
      {"mixed and doubled separators", L"C:\\TAVU//game\\\\data/", L"\\\\?\\C:\\TAVU\\game\\data"},
      {"dot elements", L"C:\\TAVU\\.\\game\\.", L"\\\\?\\C:\\TAVU\\game"},
      {"dot-dot elements", L"C:\\TAVU\\x\\..\\game", L"\\\\?\\C:\\TAVU\\game"},
      {"dot-dot never climbs past the drive", L"C:\\..\\..\\TAVU", L"\\\\?\\C:\\TAVU"},
      {"trailing dots and spaces", L"C:\\TAVU. \\game.", L"\\\\?\\C:\\TAVU\\game"},
      {"a dot inside a name stays", L"C:\\TAVU\\a.b\\.manifest.json", L"\\\\?\\C:\\TAVU\\a.b\\.manifest.json"},
      {"part file beyond 260 characters", deep + L".part", L"\\\\?\\" + deep + L".part"},
      {"non-ASCII", L"C:\\Users\\\u05e9\u05dc\u05d5\u05dd\\TAVU", L"\\\\?\\C:\\Users\\\u05e9\u05dc\u05d5\u05dd\\TAVU"},
      {"UNC path", L"\\\\server\\share\\TAVU\\game", L"\\\\?\\UNC\\server\\share\\TAVU\\game"},
      {"UNC with slashes and dot-dot", L"//server/share/a/../TAVU", L"\\\\?\\UNC\\server\\share\\TAVU"},
      {"UNC dot-dot stays in the share", L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"UNC share root", L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      // Already extended or a device: as given.
      {"already extended", L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {"extended UNC", L"\\\\?\\UNC\\s\\x\\y", L"\\\\?\\UNC\\s\\x\\y"},
      {"device path", L"\\\\.\\pipe\\tavu", L"\\\\.\\pipe\\tavu"},
      {"NT form", L"\\??\\C:\\x", L"\\??\\C:\\x"},
      // Not absolute: left to the caller.
      {"relative", L"TAVU\\game", L"TAVU\\game"},
      {"drive-relative", L"C:TAVU", L"C:TAVU"},
      {"rooted", L"\\TAVU\\game", L"\\TAVU\\game"},
      {"UNC without a share", L"\\\\server", L"\\\\server"},
      {"UNC with an empty share", L"\\\\server\\", L"\\\\server\\"},
      {"empty", L"", L""},
  };
  // EXPECT_EQ does not end the test on a mismatch, so one run reports every failing row by name.
  for (const auto& c : cases) EXPECT_EQ(extendedPath(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace tavu::platform
