// The HTTP client on libcurl.
//
// One client serves many threads: it keeps a pool of idle transfer slots, each an easy handle with a multi
// handle of its own, and a call takes one for the length of its transfer and gives it back afterwards.
// A slot keeps its connections alive between transfers, so reusing slots reuses connections.
//
// The transfer runs on the multi interface so that the stall limit can be watched between polls: the
// poll wakes at least twenty times per limit (at most every 250 ms), and the transfer ends as soon as no
// byte has moved for longer than the limit. curl's own low-speed options and an idle progress callback
// only look once a second, too coarse for limits below a few seconds.
#include "platform/http_client.h"

#include "platform/http_sink.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/folders.h"

namespace tavu::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr long kUploadChunk = 256 * 1024;
constexpr long kStreamBuffer = 256 * 1024;
constexpr size_t kMaxIdleSlots = 8;

// curl_global_init is not safe to run beside other curl calls; a function-local static runs it once.
CURLcode globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

// A transfer slot: an easy handle and the multi handle that runs it and holds its connection cache.
class Slot {
 public:
  Slot() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  ~Slot() { release(); }
  Slot(Slot&& o) noexcept : multi_(std::exchange(o.multi_, nullptr)), easy_(std::exchange(o.easy_, nullptr)) {}
  Slot& operator=(Slot&& o) noexcept {
    if (this != &o) {
      release();
      multi_ = std::exchange(o.multi_, nullptr);
      easy_ = std::exchange(o.easy_, nullptr);
    }
    return *this;
  }
  bool valid() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }

 private:
  void release() {
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    easy_ = nullptr;
    multi_ = nullptr;
  }
  CURLM* multi_;
  CURL* easy_;
};

// A header list, freed when it goes.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A C stream, closed when it goes.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// What the callbacks of one transfer share. All callbacks run on the thread that runs the transfer.
struct Transfer {
  BodySink* sink = nullptr;
  int status = 0;      // of the last status line seen: after redirects, the final reply's
  bool begun = false;  // the sink has been told the final status
  bool headerEnded = false;  // the last reply's header came to its end
  bool sinkStopped = false;
  std::string contentRange;  // of the last reply seen
  std::string callbackError;  // set by a callback that aborted the transfer
  bool stalled = false;

  // Request body: from memory, or from a file.
  const std::string* memory = nullptr;
  FILE* file = nullptr;
  std::string fileName;
  int64_t bodySize = 0;
  int64_t sent = 0;

  // Stall detection: the last time a byte moved either way.
  std::chrono::milliseconds stallLimit{0};
  const std::atomic<bool>* cancel = nullptr;
  Clock::time_point lastActivity;
  curl_off_t lastDown = 0, lastUp = 0;
};

// Tells the sink the final status, once. Curl hands on no body of a redirect that it follows, so the first
// body byte, or the end of a complete reply without one, comes after the final reply's header.
bool begin(Transfer& t) {
  if (t.begun) return true;
  t.begun = true;
  if (deliverStatus(t.sink, t.status, t.contentRange, t.callbackError)) return true;
  t.sinkStopped = true;
  return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastActivity = Clock::now();
  if (!begin(*t)) return 0;  // anything but n aborts the transfer
  if (deliverBody(t->sink, data, n, t->callbackError)) return n;
  t->sinkStopped = true;
  return 0;
}

// Sees every header line of every reply, redirects included; a status line starts each reply.
size_t onHeader(char* line, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastActivity = Clock::now();
  if (n > 5 && std::memcmp(line, "HTTP/", 5) == 0) {
    std::string text(line, n);
    size_t sp = text.find(' ');
    if (sp != std::string::npos) t->status = std::atoi(text.c_str() + sp + 1);
    t->headerEnded = false;
    t->contentRange.clear();
  } else if (n > 14 && curl_strnequal(line, "content-range:", 14)) {
    std::string value(line + 14, n - 14);
    size_t from = value.find_first_not_of(" \t");
    size_t to = value.find_last_not_of(" \t\r\n");
    t->contentRange = from == std::string::npos ? "" : value.substr(from, to - from + 1);
  } else if ((n == 2 && line[0] == '\r') || (n == 1 && line[0] == '\n')) {
    t->headerEnded = true;
  }
  return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  int64_t want = std::min<int64_t>(int64_t(size * count), t->bodySize - t->sent);
  if (want <= 0) return 0;
  size_t got;
  if (t->memory) {
    got = size_t(want);
    std::memcpy(buffer, t->memory->data() + t->sent, got);
  } else {
    got = std::fread(buffer, 1, size_t(want), t->file);
    if (got == 0) {
      t->callbackError = std::ferror(t->file)
                             ? "cannot read " + t->fileName + ": " + std::strerror(errno)
                             : t->fileName + " is shorter than the " + std::to_string(t->bodySize) +
                                   " bytes to send";
      return CURL_READFUNC_ABORT;
    }
  }
  t->sent += int64_t(got);
  t->lastActivity = Clock::now();
  return got;
}

// Rewinds the request body, which curl asks for when a redirect or a retried connection sends it again.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > t->bodySize) return CURL_SEEKFUNC_CANTSEEK;
  if (t->file && fseeko(t->file, off_t(offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
  t->sent = offset;
  return CURL_SEEKFUNC_OK;
}

// Notices bytes that curl moved on the socket, which for an upload can lag behind what it has read.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->lastDown || ulnow != t->lastUp) {
    t->lastDown = dlnow;
    t->lastUp = ulnow;
    t->lastActivity = Clock::now();
  }
  return 0;
}

// Runs the transfer to its end, or until it stalls.
CURLcode perform(const Slot& slot, Transfer& t) {
  CURLM* m = slot.multi();
  CURL* e = slot.easy();
  if (CURLMcode mc = curl_multi_add_handle(m, e); mc != CURLM_OK) {
    t.callbackError = std::string("libcurl: ") + curl_multi_strerror(mc);
    return CURLE_FAILED_INIT;
  }
  const int64_t stall = t.stallLimit.count();
  int waitMs = stall > 0 ? int(std::clamp<int64_t>(stall / 20, 5, 250)) : 1000;
  if (t.cancel) waitMs = std::min(waitMs, 100);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    bool done = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (mc == CURLM_OK && running == 0) mc = CURLM_INTERNAL_ERROR;  // ended without a result
    if (mc == CURLM_OK) {
      if (t.cancel && t.cancel->load()) {
        t.callbackError = "cancelled";
        t.sinkStopped = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (stall > 0 && Clock::now() - t.lastActivity > t.stallLimit) {
        t.callbackError = "the connection stalled: no data for more than " + std::to_string(stall) + " ms";
        t.stalled = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      mc = curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
    }
    if (mc != CURLM_OK) {
      t.callbackError = std::string("libcurl: ") + curl_multi_strerror(mc);
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // Taking the handle out ends a transfer still under way and closes its connection.
  curl_multi_remove_handle(m, e);
  return result;
}

// Sets every option of one request. Gives false with a reason when the request cannot be made.
bool configure(CURL* h, const HttpRequest& request, Transfer& t, HeaderList& headers, char* errbuf,
               std::string& error) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A request that starts on HTTPS may only be redirected to HTTPS. Plain HTTP is there for the
  // development service on loopback.
  bool secure = request.url.size() >= 8 && curl_strnequal(request.url.c_str(), "https://", 8);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");

  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  t.stallLimit = request.stallLimit;
  t.cancel = request.cancel;
  t.lastActivity = Clock::now();
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  // A streamed body (a blob) is read in large pieces: fewer reads, wake-ups and calls for each byte.
  if (t.sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

  for (const auto& [name, value] : request.headers) {
    // "Name;" is how curl is told to send a header with an empty value.
    if (!headers.append(value.empty() ? name + ";" : name + ": " + value)) {
      error = "out of memory";
      return false;
    }
  }
  // No "Expect: 100-continue" pause before a body.
  headers.append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const std::string& method = request.method;
  bool hasBody = method == "PUT" || method == "POST";
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    error = "unsupported HTTP method " + method;
    return false;
  }
  if (hasBody) {
    if (!request.bodyFile.empty()) {
      t.fileName = pathText(request.bodyFile);
      t.bodySize = request.bodySize;
    } else {
      t.memory = &request.body;
      t.bodySize = int64_t(request.body.size());
    }
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadChunk);
    if (method == "PUT")
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.bodySize));
    else
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.bodySize));
  }
  return true;
}

}  // namespace

struct HttpClient::Impl {
  std::mutex mutex;
  std::vector<Slot> idle;

  Slot take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Slot s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    return Slot();
  }

  // Resetting the easy handle keeps the slot's live connections, DNS cache and TLS sessions.
  void giveBack(Slot s) {
    curl_easy_reset(s.easy());
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(s));
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) { globalInit(); }

HttpClient::~HttpClient() = default;

namespace {

NetFailure failureKind(CURLcode rc, const Transfer& t) {
  if (rc == CURLE_OK) return NetFailure::none;
  if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) return NetFailure::timeout;
  if (t.sinkStopped) return NetFailure::other;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetFailure::dns;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return NetFailure::tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_OUT_OF_MEMORY:
      return NetFailure::other;
    default:
      return NetFailure::connect;
  }
}

}  // namespace

bool HttpClient::send(const HttpRequest& request, int& status, BodySink* sink, std::string& error,
                      NetFailure* failure) {
  status = 0;
  error.clear();
  NetFailure ignoredFailure;
  NetFailure& kind = failure ? *failure : ignoredFailure;
  kind = NetFailure::other;

  Transfer t;
  t.sink = sink;
  FilePtr file;
  if ((request.method == "PUT" || request.method == "POST") && !request.bodyFile.empty()) {
    file.reset(std::fopen(request.bodyFile.c_str(), "rb"));
    if (!file) {
      error = "cannot open " + pathText(request.bodyFile) + ": " + std::strerror(errno);
      return false;
    }
    t.file = file.get();
  }

  if (CURLcode rc = globalInit(); rc != CURLE_OK) {
    error = std::string("libcurl: ") + curl_easy_strerror(rc);
    return false;
  }
  Slot slot = impl_->take();
  CURL* h = slot.easy();
  if (!slot.valid()) {
    error = "libcurl: cannot make a transfer handle";
    return false;
  }
  HeaderList headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool ok = configure(h, request, t, headers, errbuf, error);
  CURLcode rc = CURLE_OK;
  if (ok) {
    rc = perform(slot, t);
    // Curl takes a connection closed inside the header for the end of a reply without a body.
    if (rc == CURLE_OK && !t.headerEnded) {
      t.callbackError = "the connection closed inside the reply header";
      rc = CURLE_RECV_ERROR;
    }
    if (rc == CURLE_OK && !begin(t)) rc = CURLE_WRITE_ERROR;  // a complete reply without a body
    if (rc == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      status = int(code);
    } else if (!t.callbackError.empty()) {
      error = t.callbackError;
    } else {
      error = curl_easy_strerror(rc);
      std::string detail(errbuf);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      if (!detail.empty() && detail != error) error += ": " + detail;
    }
    ok = rc == CURLE_OK;
    kind = failureKind(rc, t);
  }
  // The error buffer lives on this stack frame; the handle must not keep pointing at it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  impl_->giveBack(std::move(slot));
  return ok;
}

}  // namespace tavu::platform
