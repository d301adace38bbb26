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
#include "platform/http_sink.h"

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

namespace {

// The kind of a failed operation's error code.
NetFailure failureOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return NetFailure::timeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return NetFailure::dns;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return NetFailure::tls;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return NetFailure::connect;
    default:
      return NetFailure::other;
  }
}

// The address of a request, cracked.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

// One call of send(), in steps. Each step gives false with `error` and `failure` set.
class Call {
 public:
  Call(HINTERNET session, const HttpRequest& request, BodySink* sink)
      : session_(session), request_(request), sink_(sink), limits_(request), buffer_(kChunk, '\0') {}

  bool run(int& status) {
    const std::string& method = request_.method;
    hasBody_ = method == "PUT" || method == "POST";
    if (!hasBody_ && method != "GET" && method != "HEAD") return fail("unsupported HTTP method " + method);
    Target target;
    if (!crack(target) || !openBody() || !openRequest(target) || !sendRequest() || !sendBody() ||
        !receiveHeader() || !readBody())
      return false;
    status = int(code_);
    return true;
  }

  std::string error;
  NetFailure failure = NetFailure::other;

 private:
  bool fail(std::string text, NetFailure kind = NetFailure::other) {
    error = std::move(text);
    failure = kind;
    return false;
  }
  // A failed WinHTTP operation: a time-out is worded after the limit that ran out.
  bool failOperation() {
    DWORD code = GetLastError();
    return fail(limits_.failure(code), failureOf(code));
  }
  bool failSystem() {
    DWORD code = GetLastError();
    return fail(errorText(code), failureOf(code));
  }
  bool arm() { return limits_.arm(handle_.get(), error) || fail(error, NetFailure::timeout); }

  bool crack(Target& t) {
    std::wstring url = widen(request_.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts))
      return fail("bad address " + request_.url + ": " + lastErrorText());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return fail("bad address " + request_.url + ": not http or https");
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.path.empty()) t.path = L"/";
    return true;
  }

  // The request body's source: the text, or the file read in chunks.
  bool openBody() {
    fromFile_ = hasBody_ && !request_.bodyFile.empty();
    bodySize_ = !hasBody_ ? 0 : fromFile_ ? request_.bodySize : int64_t(request_.body.size());
    if (!fromFile_) return true;
    file_ = std::make_unique<FileHandle>(CreateFileW(request_.bodyFile.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_->valid()) return fail("cannot open " + pathText(request_.bodyFile) + ": " + lastErrorText());
    return true;
  }

  bool openRequest(const Target& t) {
    connect_ = InternetHandle(WinHttpConnect(session_, t.host.c_str(), t.port, 0));
    if (!connect_) return failSystem();
    std::wstring verb = widen(request_.method);
    handle_ = InternetHandle(WinHttpOpenRequest(connect_.get(), verb.c_str(), t.path.c_str(), nullptr,
                                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                        t.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle_) return failSystem();
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    DWORD maxRedirects = kMaxRedirects;
    if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetOption(handle_.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                          sizeof maxRedirects))
      return failSystem();
    return true;
  }

  bool sendRequest() {
    std::wstring headers;
    for (const auto& [name, value] : request_.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
    // WinHttpSendRequest takes the body's length as 32 bits; a larger body states it in its own header.
    DWORD totalLength = 0;
    if (hasBody_) {
      if (bodySize_ <= int64_t(MAXDWORD))
        totalLength = DWORD(bodySize_);
      else
        headers += L"Content-Length: " + std::to_wstring(bodySize_) + L"\r\n";
    }
    if (!arm()) return false;
    if (!WinHttpSendRequest(handle_.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : DWORD(-1L), WINHTTP_NO_REQUEST_DATA, 0, totalLength, 0))
      return failOperation();
    return true;
  }

  bool sendBody() {
    for (int64_t sent = 0; sent < bodySize_;) {
      DWORD n = DWORD(std::min<int64_t>(kChunk, bodySize_ - sent));
      const char* data;
      if (fromFile_) {
        DWORD got = 0;
        if (!ReadFile(file_->get(), buffer_.data(), n, &got, nullptr))
          return fail("cannot read " + pathText(request_.bodyFile) + ": " + lastErrorText());
        if (got == 0)
          return fail(pathText(request_.bodyFile) + " is shorter than the " + std::to_string(bodySize_) +
                      " bytes to send");
        n = got;
        data = buffer_.data();
      } else {
        data = request_.body.data() + sent;
      }
      if (!arm()) return false;
      DWORD written = 0;
      if (!WinHttpWriteData(handle_.get(), data, n, &written)) return failOperation();
      sent += written;
    }
    return true;
  }

  // The reply's status, handed to the sink.
  bool receiveHeader() {
    if (!arm()) return false;
    if (!WinHttpReceiveResponse(handle_.get(), nullptr)) return failOperation();
    DWORD codeSize = sizeof code_;
    if (!WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code_, &codeSize, WINHTTP_NO_HEADER_INDEX))
      return failSystem();
    std::string stop;
    return deliverStatus(sink_, int(code_), narrow(queryHeader(handle_.get(), WINHTTP_QUERY_CONTENT_RANGE)), stop) ||
           fail(stop);
  }

  bool readBody() {
    bool bodyless = request_.method == "HEAD" || code_ == 204 || code_ == 304 || (code_ >= 100 && code_ < 200);
    if (bodyless) return true;
    int64_t received = 0;
    for (;;) {
      if (request_.cancel && request_.cancel->load()) return fail("cancelled");
      // Waiting for what is available, then reading only that, keeps every call within the limits: a
      // read for more than has arrived may wait to fill its buffer.
      if (!arm()) return false;
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(handle_.get(), &available)) return failOperation();
      if (available == 0) break;
      DWORD got = 0;
      if (!WinHttpReadData(handle_.get(), buffer_.data(), std::min(available, kChunk), &got))
        return failOperation();
      if (got == 0) break;
      received += got;
      std::string stop;
      if (!deliverBody(sink_, buffer_.data(), got, stop)) return fail(stop);
    }
    // A connection closed before the stated length has been read ends the reads like a complete body
    // would; the length tells them apart. (A chunked body's end is checked by WinHTTP.)
    std::wstring length = queryHeader(handle_.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    std::wstring encoding = queryHeader(handle_.get(), WINHTTP_QUERY_TRANSFER_ENCODING);
    if (!length.empty() && encoding.empty()) {
      int64_t expected = _wcstoi64(length.c_str(), nullptr, 10);
      if (received != expected)
        return fail("the connection closed after " + std::to_string(received) + " of " + std::to_string(expected) +
                        " bytes of the reply",
                    NetFailure::connect);
    }
    return true;
  }

  HINTERNET session_;
  const HttpRequest& request_;
  BodySink* sink_;
  Limits limits_;
  std::string buffer_;
  bool hasBody_ = false;
  bool fromFile_ = false;
  int64_t bodySize_ = 0;
  std::unique_ptr<FileHandle> file_;
  InternetHandle connect_;
  InternetHandle handle_;
  DWORD code_ = 0;
};

}  // namespace

bool HttpClient::send(const HttpRequest& request, int& status, BodySink* sink, std::string& error,
                      NetFailure* failure) {
  status = 0;
  error.clear();
  if (failure) *failure = NetFailure::other;
  if (!impl_->session) {
    error = impl_->openError;
    return false;
  }
  Call call(impl_->session.get(), request, sink);
  if (call.run(status)) {
    if (failure) *failure = NetFailure::none;
    return true;
  }
  error = std::move(call.error);
  if (failure) *failure = call.failure;
  return false;
}

}  // namespace tavu::platform
