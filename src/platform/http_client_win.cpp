// The HTTP client on WinHTTP, in synchronous mode.
//
// One session serves every call and keeps its connections alive between them (WinHTTP pools them per
// session and server). Each call opens its own connect and request handles.
//
// WinHTTP has no limit for a whole request, only limits per operation (resolve, connect, send, receive).
// The whole-request limit is kept as a deadline: before every blocking operation the per-operation limits
// are set to the time left, so no operation can run past it. The stall limit is the receive (and send)
// limit itself: a receive that gets no byte for that long fails.
#include "platform/http_client.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <utility>

#include "platform/folders.h"

namespace tavu::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxRedirects = 10;
constexpr DWORD kChunk = 256 * 1024;

std::string narrow(const std::wstring& w) { return pathText(std::filesystem::path(w)); }
std::wstring widen(const std::string& s) { return pathFromText(s).wstring(); }

std::string trimmed(std::wstring w) {
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
    w.pop_back();
  return narrow(w);
}

// The text of a system or WinHTTP error code. WinHTTP's own codes (12000 and up) have their texts in
// winhttp.dll.
std::string errorText(DWORD code) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buf = nullptr;
  FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = buf ? trimmed(buf) : std::string();
  if (buf) LocalFree(buf);
  if (text.empty()) {
    // Some systems carry no message table for these; the common ones are worded here.
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: text = "The operation timed out"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "The server name or address could not be resolved"; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: text = "A connection with the server could not be established"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: text = "The connection with the server was reset or terminated"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "The server response could not be parsed"; break;
      case ERROR_WINHTTP_REDIRECT_FAILED: text = "The redirection failed"; break;
      case ERROR_WINHTTP_SECURE_FAILURE: text = "A security error occurred"; break;
      case ERROR_WINHTTP_INVALID_URL: text = "The URL is invalid"; break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "The URL does not use a recognized protocol"; break;
      default: text = "Windows error"; break;
    }
  }
  return text + " (error " + std::to_string(code) + ")";
}

std::string lastErrorText() { return errorText(GetLastError()); }

// A WinHTTP handle, closed when it goes.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  InternetHandle(InternetHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    if (this != &o) {
      if (h_) WinHttpCloseHandle(h_);
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// A file handle, closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// The time limits of one call.
class Limits {
 public:
  explicit Limits(const HttpRequest& r)
      : hasDeadline_(r.timeout.count() > 0), timeout_(r.timeout), stall_(r.stallLimit),
        deadline_(Clock::now() + r.timeout) {}

  // Sets the per-operation limits of the request for its next blocking operation, so that it cannot
  // run past the deadline. Gives false with the time-out text once the deadline has passed. The limits
  // are set again only when the time left has fallen below them (by more than a few milliseconds):
  // setting them costs system calls, and a fast transfer makes many small reads.
  bool arm(HINTERNET request, std::string& error) {
    int64_t limit = stall_.count();
    bool stallGoverns = limit > 0;
    if (hasDeadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        error = timeoutText();
        return false;
      }
      if (armed_ && armedMs_ > 0 && armedMs_ <= left + kSlackMs) return true;
      if (limit <= 0 || left < limit) {
        limit = left;
        stallGoverns = false;
      }
    } else if (armed_) {
      return true;
    }
    // Without a limit the waits are endless (-1), except connecting, which keeps WinHTTP's default of 60 s.
    int ms = int(std::min<int64_t>(limit, 0x7fffffff));
    int wait = ms > 0 ? ms : -1;
    DWORD responseMs = DWORD(wait);  // the wait for the reply header has a limit of its own
    if (!WinHttpSetTimeouts(request, ms, ms > 0 ? ms : 60000, wait, wait) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs)) {
      error = lastErrorText();
      return false;
    }
    armed_ = true;
    armedMs_ = ms;
    stallGoverns_ = stallGoverns;
    return true;
  }

  // The text for a failed operation: a time-out is worded after the limit that ran out.
  std::string failure(DWORD code) const {
    // Some implementations pass the socket's own time-out through.
    if (code != ERROR_WINHTTP_TIMEOUT && code != WSAETIMEDOUT) return errorText(code);
    if (stallGoverns_)
      return "the connection stalled: no data for more than " + std::to_string(stall_.count()) + " ms";
    return hasDeadline_ ? timeoutText() : errorText(code);  // without limits: WinHTTP's connect limit
  }

 private:
  std::string timeoutText() const {
    return "the request timed out after " + std::to_string(timeout_.count()) + " ms";
  }

  bool hasDeadline_;
  std::chrono::milliseconds timeout_, stall_;
  Clock::time_point deadline_;
  bool armed_ = false;
  int64_t armedMs_ = 0;
  bool stallGoverns_ = false;
  static constexpr int64_t kSlackMs = 10;
};

std::wstring queryHeader(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
  std::string openError;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  // Automatic proxy discovery needs Windows 8.1; older systems take the configured proxy.
  HINTERNET s = WinHttpOpen(L"TAVU-launcher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s)
    s = WinHttpOpen(L"TAVU-launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) impl_->openError = "WinHTTP: " + lastErrorText();
  impl_->session = InternetHandle(s);
}

HttpClient::~HttpClient() = default;

bool HttpClient::send(const HttpRequest& request, int& status, BodySink* sink, std::string& error) {
  status = 0;
  error.clear();
  if (!impl_->session) {
    error = impl_->openError;
    return false;
  }
  Limits limits(request);

  const std::string& method = request.method;
  bool hasBody = method == "PUT" || method == "POST";
  if (!hasBody && method != "GET" && method != "HEAD") {
    error = "unsupported HTTP method " + method;
    return false;
  }

  // The address.
  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) {
    error = "bad address " + request.url + ": " + lastErrorText();
    return false;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    error = "bad address " + request.url + ": not http or https";
    return false;
  }
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // The request body's source.
  bool fromFile = hasBody && !request.bodyFile.empty();
  int64_t bodySize = !hasBody ? 0 : fromFile ? request.bodySize : int64_t(request.body.size());
  FileHandle file(fromFile ? CreateFileW(request.bodyFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                           : INVALID_HANDLE_VALUE);
  if (fromFile && !file.valid()) {
    error = "cannot open " + pathText(request.bodyFile) + ": " + lastErrorText();
    return false;
  }

  InternetHandle connect(WinHttpConnect(impl_->session.get(), host.c_str(), parts.nPort, 0));
  if (!connect) {
    error = lastErrorText();
    return false;
  }
  std::wstring verb = widen(method);
  InternetHandle req(WinHttpOpenRequest(connect.get(), verb.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) {
    error = lastErrorText();
    return false;
  }
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD maxRedirects = kMaxRedirects;
  if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
      !WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects, sizeof maxRedirects)) {
    error = lastErrorText();
    return false;
  }

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  // WinHttpSendRequest takes the body's length as 32 bits; a larger body states it in its own header.
  DWORD totalLength = 0;
  if (hasBody) {
    if (bodySize <= int64_t(MAXDWORD))
      totalLength = DWORD(bodySize);
    else
      headers += L"Content-Length: " + std::to_wstring(bodySize) + L"\r\n";
  }

  if (!limits.arm(req.get(), error)) return false;
  if (!WinHttpSendRequest(req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : DWORD(-1L), WINHTTP_NO_REQUEST_DATA, 0, totalLength, 0)) {
    error = limits.failure(GetLastError());
    return false;
  }

  std::string buffer(kChunk, '\0');
  for (int64_t sent = 0; sent < bodySize;) {
    DWORD n = DWORD(std::min<int64_t>(kChunk, bodySize - sent));
    const char* data;
    if (fromFile) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer.data(), n, &got, nullptr)) {
        error = "cannot read " + pathText(request.bodyFile) + ": " + lastErrorText();
        return false;
      }
      if (got == 0) {
        error = pathText(request.bodyFile) + " is shorter than the " + std::to_string(bodySize) + " bytes to send";
        return false;
      }
      n = got;
      data = buffer.data();
    } else {
      data = request.body.data() + sent;
    }
    if (!limits.arm(req.get(), error)) return false;
    DWORD written = 0;
    if (!WinHttpWriteData(req.get(), data, n, &written)) {
      error = limits.failure(GetLastError());
      return false;
    }
    sent += written;
  }

  if (!limits.arm(req.get(), error)) return false;
  if (!WinHttpReceiveResponse(req.get(), nullptr)) {
    error = limits.failure(GetLastError());
    return false;
  }
  DWORD code = 0, codeSize = sizeof code;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &codeSize, WINHTTP_NO_HEADER_INDEX)) {
    error = lastErrorText();
    return false;
  }

  if (sink && sink->begin) {
    bool more;
    try {
      more = sink->begin(int(code));
    } catch (const std::exception& e) {
      error = std::string("reply not taken: ") + e.what();
      return false;
    }
    if (!more) {
      error = sink->stopped.empty() ? "the reply was refused" : sink->stopped;
      return false;
    }
  }

  bool bodyless = method == "HEAD" || code == 204 || code == 304 || (code >= 100 && code < 200);
  int64_t received = 0;
  if (!bodyless) {
    for (;;) {
      // Waiting for what is available, then reading only that, keeps every call within the limits: a
      // read for more than has arrived may wait to fill its buffer.
      if (!limits.arm(req.get(), error)) return false;
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(req.get(), &available)) {
        error = limits.failure(GetLastError());
        return false;
      }
      if (available == 0) break;
      DWORD got = 0;
      if (!WinHttpReadData(req.get(), buffer.data(), std::min(available, kChunk), &got)) {
        error = limits.failure(GetLastError());
        return false;
      }
      if (got == 0) break;
      received += got;
      if (!sink || !sink->write) continue;
      bool more;
      try {
        more = sink->write(buffer.data(), got);
      } catch (const std::exception& e) {
        error = std::string("reply body not taken: ") + e.what();
        return false;
      }
      if (!more) {
        error = sink->stopped.empty() ? "the reply was refused" : sink->stopped;
        return false;
      }
    }
    // A connection closed before the stated length has been read ends the reads like a complete body
    // would; the length tells them apart. (A chunked body's end is checked by WinHTTP.)
    std::wstring length = queryHeader(req.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    std::wstring encoding = queryHeader(req.get(), WINHTTP_QUERY_TRANSFER_ENCODING);
    if (!length.empty() && encoding.empty()) {
      int64_t expected = _wcstoi64(length.c_str(), nullptr, 10);
      if (received != expected) {
        error = "the connection closed after " + std::to_string(received) + " of " + std::to_string(expected) +
                " bytes of the reply";
        return false;
      }
    }
  }
  status = int(code);
  return true;
}

}  // namespace tavu::platform
