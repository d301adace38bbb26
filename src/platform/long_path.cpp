/*
 * Sorts a path by its first characters into device, drive, UNC or other form. For drive and UNC
 * paths the root is rebuilt on its own, and only the text after it goes through cleanElements,
 * whose list joined strings together with single backslashes. Because the root is never in that
 * list, ".." cannot remove it.
 */
#include "platform/long_path.h"

#include <vector>

namespace tavu::platform {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The elements of `rest`, cleaned as Win32 cleans a path.
std::vector<std::wstring> cleanElements(const std::wstring& rest) {
  std::vector<std::wstring> out;
  size_t i = 0;
  // `<=` gives one more round at the very end, where substr yields an empty element that is
  // skipped; empty input and a trailing separator both end this way.
  while (i <= rest.size()) {
    size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end])) end++;
    std::wstring e = rest.substr(i, end - i);
    i = end + 1;
    if (e.empty() || e == L".") continue;
    if (e == L"..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    while (!e.empty() && (e.back() == L'.' || e.back() == L' ')) e.pop_back();
    if (!e.empty()) out.push_back(std::move(e));
  }
  return out;
}

std::wstring joined(std::wstring prefix, const std::vector<std::wstring>& elements) {
  for (size_t k = 0; k < elements.size(); k++) {
    if (k > 0) prefix += L'\\';
    prefix += elements[k];
  }
  return prefix;
}

}  // namespace

std::wstring extendedPath(const std::wstring& path) {
  // Must come before the UNC branch, which would read "\\.\pipe\tavu" as server "." and share
  // "pipe".
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3]))
    return path;  // extended or device form
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') return path;

  // "C:\..." (the drive letter in upper case, as the system writes it)
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
    std::wstring root = L"\\\\?\\";
    root += wchar_t(path[0] >= L'a' ? path[0] - L'a' + L'A' : path[0]);
    root += L":\\";
    return joined(root, cleanElements(path.substr(3)));
  }

  // "\\server\share\..."
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    size_t server = 2;
    size_t serverEnd = server;
    while (serverEnd < path.size() && !isSeparator(path[serverEnd])) serverEnd++;
    size_t share = serverEnd + 1;
    size_t shareEnd = share;
    while (shareEnd < path.size() && !isSeparator(path[shareEnd])) shareEnd++;
    // "\\server" and "\\server\" both stop here, since share is 9 and the sizes are 8 and 9.
    if (serverEnd == server || share >= path.size() || shareEnd == share) return path;  // no server or no share
    std::wstring root = L"\\\\?\\UNC\\" + path.substr(server, serverEnd - server) + L"\\" +
                        path.substr(share, shareEnd - share);
    // With nothing after the share, shareEnd equals the size and substr(shareEnd + 1) would throw,
    // hence the empty string.
    auto elements = cleanElements(shareEnd < path.size() ? path.substr(shareEnd + 1) : std::wstring());
    return elements.empty() ? root + L"\\" : joined(root + L"\\", elements);
  }
  return path;
}

}  // namespace tavu::platform
