/*
 * Looks up folders and variables through the wide Windows calls, with widen and narrow converting
 * between UTF-8 outside and UTF-16 inside.
 */
#include "platform/folders.h"

#include <windows.h>

#include <vector>

namespace tavu::platform {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // The explicit length keeps the terminator out of the count: "é" is 2 bytes in and n = 1 out.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

const char* osName() { return "windows"; }

std::string getEnv(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  // `n` includes the terminator and `got` does not, so got >= n means the value grew between the
  // calls. A variable set to nothing gives 0 and reads as unset.
  if (got == 0 || got >= n) return {};
  return narrow(std::wstring(buf.data(), got));
}

std::filesystem::path userCacheDir() {
  auto v = getEnv("LocalAppData");
  return v.empty() ? std::filesystem::path() : pathFromText(v);
}

std::filesystem::path tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // A result above the given size means the buffer was too small and holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buf, n));
}

std::string pathText(const std::filesystem::path& p) { return narrow(p.wstring()); }
std::filesystem::path pathFromText(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

}  // namespace tavu::platform
