/*
 * Looks for a newer launcher on the service and fetches it into a staging folder beside the
 * running program, from a background thread. loop() calls checkNow() at each interval. checkNow()
 * gets the description, checks its signature when a release key is configured, and compares
 * versions. It then either reuses what stagedReady() accepts or has fetch() download the
 * executable by its hash. With no release key, the new executable must instead have the running
 * one's signer, or the installer's address is offered. The result reaches the rest of the launcher
 * through setState().
 */
#include "update/self_update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/der.h"
#include "common/ecdsa.h"
#include "common/sha256.h"
#include "core/texts.h"
#include "install/check.h"
#include "install/signed_release.h"
#include "net/json.h"
#include "platform/file_fault.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tavu::update {

namespace fs = std::filesystem;

namespace {

// A missing or null key passes when it is not required, and out then keeps its defaults. The hash
// check matters beyond comparison: fetch() puts the hash into a file name and a URL, so nothing
// but 64 hex digits may get through.
bool readRef(const net::Json& j, const char* key, FileRef& out, bool required, std::string& reason) {
  const net::Json* v = net::member(j, key);
  if (!v || v->is_null()) {
    if (required) reason = std::string("no \"") + key + "\"";
    return !required;
  }
  if (!v->is_object()) {
    reason = std::string("\"") + key + "\" is no object";
    return false;
  }
  if (!net::readField(*v, "path", out.path, reason) || !net::readField(*v, "size", out.size, reason) ||
      !net::readField(*v, "sha256", out.sha256, reason))
    return false;
  if (!isSha256Hex(out.sha256)) {
    reason = std::string("\"") + key + "\": sha256 is not 64 lowercase hexadecimal digits";
    return false;
  }
  // The size later bounds the download, the space check and the hashing, so zero, negative and
  // oversized values stop here.
  if (out.size <= 0 || out.size > kExecutableLimit) {
    reason = std::string("\"") + key + "\": size out of range";
    return false;
  }
  return true;
}

// The numbers of a version; empty when it is none.
std::vector<uint64_t> versionNumbers(const std::string& v) {
  std::vector<uint64_t> n;
  // An empty result means "no version" to the callers, so each malformed input returns {}.
  // "1.10.2" gives {1, 10, 2}.
  if (v.empty() || v.size() > 64) return {};
  uint64_t cur = 0;
  size_t digits = 0;
  for (char ch : v) {
    if (ch == '.') {
      // A dot must follow at least one digit: ".1" and "1..2" are refused here, and "1." by the
      // same test after the loop.
      if (digits == 0) return {};
      n.push_back(cur);
      cur = 0;
      digits = 0;
    } else if (ch >= '0' && ch <= '9') {
      // Nine digits a part keep cur far below the uint64_t limit, so the multiplication cannot
      // overflow.
      if (++digits > 9) return {};
      cur = cur * 10 + uint64_t(ch - '0');
    } else {
      return {};
    }
  }
  if (digits == 0) return {};
  n.push_back(cur);
  return n;
}

std::FILE* openForReading(const fs::path& p) {
#ifdef _WIN32
  // Paths are wide strings on Windows; the wide open keeps names that the ANSI code page cannot
  // express.
  return _wfopen(p.c_str(), L"rb");
#else
  return std::fopen(p.c_str(), "rb");
#endif
}

// The SHA-256 of a file's first `size` bytes, or "" when it cannot be read or is shorter.
std::string fileHash(const fs::path& p, int64_t size) {
  std::FILE* f = openForReading(p);
  if (!f) return {};
  Sha256 h;
  std::vector<char> buf(256 * 1024);
  int64_t left = size;
  // Bytes past size are not looked at, so a caller that needs an exact match must compare the
  // file's length as well, as stagedReady() does.
  while (left > 0) {
    size_t n = std::fread(buf.data(), 1, size_t(std::min<int64_t>(left, int64_t(buf.size()))), f);
    if (n == 0) break;
    h.update(buf.data(), n);
    left -= int64_t(n);
  }
  std::fclose(f);
  // A short file gives "", which cannot equal a description's hash, since readRef() accepts 64
  // digits and nothing else.
  return left == 0 ? h.hexDigest() : std::string();
}

std::string runningVersion(const Config& c) { return c.launcherVersion.empty() ? kLauncherVersion : c.launcherVersion; }

}  // namespace

bool parseDescription(const std::string& text, Description& out, std::string& reason) {
  net::Json j;
  if (!net::decodeJSON(text, j, reason)) return false;
  if (!j.is_object()) {
    reason = "not an object";
    return false;
  }
  // Filled on the side and moved to out at the end, so a refused description leaves the caller's
  // value untouched.
  Description d;
  if (!net::readField(j, "version", d.version, reason)) return false;
  if (!isVersion(d.version)) {
    reason = "\"version\" is not a version";
    return false;
  }
  if (!readRef(j, "launcher", d.launcher, true, reason) || !readRef(j, "installer", d.installer, false, reason))
    return false;
  out = std::move(d);
  return true;
}

bool isVersion(const std::string& v) { return !versionNumbers(v).empty(); }

bool newerVersion(const std::string& offered, const std::string& running) {
  auto a = versionNumbers(offered), b = versionNumbers(running);
  // Text that is no version on either side counts as not newer, so it cannot start an update.
  if (a.empty() || b.empty()) return false;
  size_t n = std::max(a.size(), b.size());
  // The shorter list is padded with zeros: "1.2" against "1.2.0" compares {1,2,0} with {1,2,0} and
  // is not newer. Parts compare as numbers, so "1.10" is newer than "1.9".
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

// The signature may come as raw bytes or as base64 text; it is tried as given first, then decoded.
bool signatureVerifies(const std::string& publicPem, const std::string& text, const std::string& signature) {
  if (ecdsa::verify(publicPem, text, signature)) return true;
  std::string der;
  return der::base64Decode(signature, der) && ecdsa::verify(publicPem, text, der);
}

SelfUpdate::SelfUpdate(const TaskContext& context) : c_(context) {
  // A swap that failed before this start: shown until a later version is ready.
  if (auto text = platform::readFile(c_.config.dataDir / kFailedFile)) {
    net::Json j;
    std::string ignored;
    if (net::decodeJSON(*text, j, ignored) && j.is_object())
      setState("", false, std::string(texts::kLauncherUpdateFailed), "");
  }
}

SelfUpdate::~SelfUpdate() { stop(); }

fs::path SelfUpdate::stagingDir() const { return c_.config.program.parent_path() / kStagingFolder; }
fs::path SelfUpdate::stagedProgram() const { return stagingDir() / c_.config.program.filename(); }
// Puts ".old" before the extension: "launcher.exe" becomes "launcher.old.exe" in the same folder.
fs::path SelfUpdate::oldProgram() const {
  const fs::path& p = c_.config.program;
  return p.parent_path() / (p.stem().string() + ".old" + p.extension().string());
}

// Replaces all four fields together, so an empty argument clears what an earlier check left there.
void SelfUpdate::setState(const std::string& version, bool ready, const std::string& error, const std::string& setup) {
  c_.status.updateLauncherUpdate([&](LauncherUpdate& u) {
    u.version = version;
    u.ready = ready;
    u.error = error;
    u.setup = setup;
  });
}

// Gives "" when the file is missing or does not decode. That matches no offered version, because
// parseDescription() refuses an empty one.
std::string SelfUpdate::failedVersion() const {
  auto text = platform::readFile(c_.config.dataDir / kFailedFile);
  net::Json j;
  std::string version, ignored;
  if (text && net::decodeJSON(*text, j, ignored) && j.is_object()) net::readField(j, "version", version, ignored);
  return version;
}

void SelfUpdate::removeStaged() const {
  std::error_code ec;
  fs::remove_all(stagingDir(), ec);
}

void SelfUpdate::start() {
  // A joinable thread means the loop was already started, so a second call does nothing.
  if (!c_.config.selfUpdate || c_.config.program.empty() || thread_.joinable()) return;
  thread_ = std::thread([this] { loop(); });
}

void SelfUpdate::stop() {
  {
    // The flag changes under the mutex the loop waits with. Otherwise the notification could fall
    // between the loop's test of stop_ and its sleep, and the join would last until the next
    // interval.
    std::lock_guard lock(wakeMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SelfUpdate::loop() {
  for (;;) {
    // The first check runs at once, before any waiting. It holds no wakeMutex_, so stop() can set
    // the flag during a download, and the transfer sees it through &stop_.
    Error e = checkNow();
    if (!e.ok()) c_.log.write("launcher update: " + e.technical());
    std::unique_lock lock(wakeMutex_);
    // wait_for returns the predicate's value: true means stop, false means the interval has passed
    // and the next check is due.
    if (wake_.wait_for(lock, c_.config.timings.launcherCheck, [&] { return stop_.load(); })) return;
  }
}

// Judges the staging folder from disk each time, relying on nothing remembered from the fetch. out
// may already be filled when it returns false, so callers must look at the result first.
bool SelfUpdate::stagedReady(Description& out, std::string& reason) const {
  const auto text = platform::readFile(stagingDir() / kStagedDescription);
  if (!text) {
    reason = "no staged description";
    return false;
  }
  if (!c_.config.releasePublicKey.empty()) {
    // The signature covers the description's exact text, so it is checked before anything in the
    // text is parsed or used.
    const auto sig = platform::readFile(stagingDir() / kStagedSignature);
    if (!sig || !signatureVerifies(c_.config.releasePublicKey, *text, *sig)) {
      reason = "the staged description's signature does not verify";
      return false;
    }
  }
  if (!parseDescription(*text, out, reason)) return false;
  // Once the staged version itself is running, it is no longer newer and stops counting as ready.
  if (!newerVersion(out.version, runningVersion(c_.config))) {
    reason = out.version + " is not newer than " + runningVersion(c_.config);
    return false;
  }
  std::error_code ec;
  const auto size = fs::file_size(stagedProgram(), ec);
  // The length is compared first: fileHash() reads just the described number of bytes, so a file
  // with extra data at its end would pass on the hash alone.
  if (ec || int64_t(size) != out.launcher.size || fileHash(stagedProgram(), out.launcher.size) != out.launcher.sha256) {
    reason = "the staged executable does not match its description";
    return false;
  }
  std::string why;
  // Without a release key nothing vouches for the description, so the executable's signer must
  // match the running program's.
  if (c_.config.releasePublicKey.empty() && !platform::sameSigner(signerOf_, c_.config.program, stagedProgram(), why)) {
    reason = "the staged executable's signer: " + why;
    return false;
  }
  return true;
}

Error SelfUpdate::checkNow() {
  // One check at a time: two would write the same part file and clear each other's staging folder.
  std::lock_guard one(mutex_);
  const Config& config = c_.config;
  std::string text, signature;
  bool cut = false;
  Error e = install::getDocument(c_.http, config.timings, config.serviceUrl + "/launcher/manifest.json",
                                 kDescriptionLimit, text, cut, &stop_);
  if (e.kind() == ErrorKind::notPublished) return Error();  // no launcher package on the service
  if (!e.ok()) return e;
  if (cut) return Error(ErrorKind::badManifest, "launcher description larger than 64 KiB");

  const bool signedBuild = !config.releasePublicKey.empty();
  if (signedBuild) {
    e = install::getDocument(c_.http, config.timings, config.serviceUrl + "/launcher/manifest.sig",
                             install::kSignatureLimit, signature, cut, &stop_);
    // A signature that is absent, too long or wrong refuses the update and shows an error. Other
    // failures to get it, such as a lost connection, are returned below without changing what is
    // shown.
    if (e.kind() == ErrorKind::notPublished || (e.ok() && (cut || !signatureVerifies(config.releasePublicKey, text, signature)))) {
      Error refused(ErrorKind::badSignature, e.ok() ? "the launcher description's signature does not verify"
                                                    : "the launcher description is not signed");
      c_.log.write("launcher update: refused: " + refused.technical());
      setState("", false, std::string(texts::kLauncherUpdateBadSignature), "");
      return refused;
    }
    if (!e.ok()) return e;
  }

  Description d;
  std::string reason;
  if (!parseDescription(text, d, reason)) {
    c_.log.write("launcher update: refused: the description does not decode: " + reason);
    return Error(ErrorKind::badManifest, reason);
  }
  const std::string running = runningVersion(config);
  if (!newerVersion(d.version, running)) {
    // Nothing newer (never a downgrade): a staged update of no use goes.
    Description staged;
    std::string ignored;
    // stagedReady() compares with the running version, not the offered one, so a staged update
    // that is still newer than this launcher stays.
    if (fs::exists(stagingDir()) && !stagedReady(staged, ignored)) removeStaged();
    // The failed-swap text set by the constructor survives this; any other earlier message is
    // cleared.
    if (c_.status.launcherUpdate().error != texts::kLauncherUpdateFailed) setState("", false, "", "");
    return Error();
  }
  if (d.version == failedVersion()) return Error();  // this version could not start here; its text stays

  const std::string setup = config.serviceUrl + "/launcher/setup";
  if (!signedBuild) {
    // No release key: the new executable is taken only when the running executable's signer signed it too.
    // An unsigned running launcher, or an executable already refused, gets the installer's address.
    std::string why;
    if (!signerOf_(config.program, why)) {
      // The state is set at each check, but the log line is written once per run.
      if (!unsignedLogged_)
        c_.log.write("launcher update: no release key and the running executable has no valid signature (" + why +
                     "): " + d.version + " is offered through the installer");
      unsignedLogged_ = true;
      setState(d.version, false, "", setup);
      return Error();
    }
    // fetch() has already found the wrong signer on these exact bytes; without this test each
    // interval would download them again.
    if (d.launcher.sha256 == refusedExecutable_) {
      setState(d.version, false, "", setup);
      return Error();
    }
  }

  // Already fetched and checked?
  Description staged;
  std::string ignored;
  // The hash is compared too, so a version republished with a different executable is fetched
  // anew.
  if (stagedReady(staged, ignored) && staged.version == d.version && staged.launcher.sha256 == d.launcher.sha256) {
    setState(d.version, true, "", "");
    return Error();
  }
  c_.log.write("launcher update: " + running + " -> " + d.version + ", fetching " + d.launcher.sha256);
  e = fetch(d, text, signature);
  // The signer did not match, so these bytes are remembered as refused and the installer is
  // offered in their place.
  if (!signedBuild && e.kind() == ErrorKind::badSignature) {
    refusedExecutable_ = d.launcher.sha256;
    c_.log.write("launcher update: refused " + d.version + ": " + e.technical() + "; the installer is offered");
    setState(d.version, false, "", setup);
    return e;
  }
  if (!e.ok()) {
    std::string shown;
    if (e.kind() == ErrorKind::noSpace) shown = texts::kLauncherUpdateDiskFull;
    else if (e.kind() == ErrorKind::integrity || e.kind() == ErrorKind::wrongSize) shown = texts::kLauncherUpdateIntegrity;
    // A transfer that broke off is tried again at the next check, without a word.
    if (!shown.empty()) setState("", false, shown, "");
    c_.log.write("launcher update: fetch failed: " + e.technical());
    return e;
  }
  c_.log.write("launcher update: " + d.version + " is ready");
  setState(d.version, true, "", "");
  return Error();
}

Error SelfUpdate::fetch(const Description& d, const std::string& text, const std::string& signature) {
  const fs::path dir = stagingDir();
  std::string error;
  if (!platform::makeFolders(dir, error)) return Error(ErrorKind::disk, "create " + platform::pathText(dir) + ": " + error);
  // The name carries the expected hash, so a part file found here belongs to this same executable
  // and can be continued.
  const fs::path part = dir / (d.launcher.sha256 + ".part");
  // Whatever else is in the staging folder belongs to another version: it goes.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path() != part) fs::remove_all(entry.path(), ec);

  int64_t have = 0;
  if (auto size = fs::file_size(part, ec); !ec) have = int64_t(size);
  // A part longer than the whole file cannot be its beginning, so it starts over.
  if (have > d.launcher.size) {
    platform::removeFile(part, error);
    have = 0;
  }
  const int64_t free = platform::freeSpace(dir, error);
  // Bytes already fetched are not counted again: with 20 MiB of 50 present, 30 MiB plus the margin
  // must be free. A negative value means the free space is unknown, and the download goes ahead.
  if (free >= 0 && free < d.launcher.size - have + kSpaceMargin) {
    removeStaged();
    // The need is rounded up to whole MiB and the free space down, so one missing byte is reported
    // as 1 MiB, not 0.
    return Error::noSpace((d.launcher.size - have + (1 << 20) - 1) >> 20, kSpaceMargin >> 20, free >> 20);
  }

  // The part file is hashed as far as it goes, then continued.
  auto hash = std::make_unique<Sha256>();
  std::FILE* f = nullptr;
  if (have > 0) {
    std::FILE* r = openForReading(part);
    std::vector<char> buf(256 * 1024);
    int64_t left = have;
    while (r && left > 0) {
      size_t n = std::fread(buf.data(), 1, size_t(std::min<int64_t>(left, int64_t(buf.size()))), r);
      if (n == 0) break;
      hash->update(buf.data(), n);
      left -= int64_t(n);
    }
    if (r) std::fclose(r);
    // Reopened for continuing only if every byte went into the hash; otherwise the hash and the
    // file would disagree, and the download begins at zero.
    if (left == 0) f = platform::openExistingFile(part, have, error);
    if (!f) have = 0;
  }
  if (!f) {
    hash = std::make_unique<Sha256>();
    f = platform::createNewFile(part, error);
    if (!f) return Error(ErrorKind::disk, "create " + platform::pathText(part) + ": " + error);
  }

  int64_t got = have;
  // The callbacks can only return false to end the transfer; the reason is kept here and read
  // after send().
  Error stop;
  platform::BodySink sink;
  sink.begin = [&](int status) {
    if (status == 206 && have > 0) {
      // The rest must start where the part file ends.
      const std::string expect = "bytes " + std::to_string(have) + "-";
      // With have = 1000 the request asks for "bytes=1000-" and the reply must begin "bytes
      // 1000-". Any other start would join the pieces wrongly.
      if (sink.contentRange.rfind(expect, 0) != 0) stop = Error(ErrorKind::badManifest, "range reply starts elsewhere: " + sink.contentRange);
    } else if (status == 200) {
      // The whole file: the part file starts over.
      if (have > 0) {
        // The server ignored the range and sends everything, so the file, the hash and the count
        // must all go back to zero together.
        std::fflush(f);
        std::fclose(f);
        std::string err;
        f = platform::openExistingFile(part, 0, err);
        hash = std::make_unique<Sha256>();
        got = 0;
        if (!f) stop = Error(ErrorKind::disk, "reopen " + platform::pathText(part) + ": " + err);
      }
    } else {
      stop = Error::http(status);
    }
    if (!stop.ok()) sink.stopped = stop.technical();
    return stop.ok();
  };
  sink.write = [&](const char* data, size_t size) {
    if (!c_.status.throttle().take(int64_t(size), &stop_) || stop_) stop = Error(ErrorKind::paused);
    else if (got + int64_t(size) > d.launcher.size) stop = Error(ErrorKind::wrongSize, "more bytes than the description's size");
    else if (std::fwrite(data, 1, size, f) != size) {
      // errno is copied first, because later calls may overwrite it.
      const int err = errno;
      stop = platform::faultOfErrno(err) == platform::FileFault::noSpace
                 ? Error(ErrorKind::noSpace)
                 : Error(ErrorKind::disk, "write " + platform::pathText(part) + ": " + std::strerror(err));
    }
    if (!stop.ok()) {
      sink.stopped = stop.technical();
      return false;
    }
    // Fed after a successful write and in the same order, so the digest describes what was written
    // to the file.
    hash->update(data, size);
    got += int64_t(size);
    return true;
  };

  Error result;
  // A part file that is already complete needs no request; it goes straight to the flush and the
  // hash check.
  if (got < d.launcher.size) {
    platform::HttpRequest req;
    req.url = c_.config.serviceUrl + "/game/blob/" + d.launcher.sha256;
    req.stallLimit = c_.config.timings.blobStallLimit;
    req.cancel = &stop_;
    if (have > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(have) + "-"});
    int status = 0;
    std::string transport;
    platform::NetFailure failure = platform::NetFailure::none;
    const bool ok = c_.http.send(req, status, &sink, transport, &failure);
    // When a callback ended the transfer, its reason goes before the transport's own message.
    if (!stop.ok()) result = stop;
    else if (!ok) result = Error(ErrorKind::connection, transport);
  }
  // The bytes must reach the disk: a full disk may show only at the flush.
  std::string syncError;
  // An earlier error is kept, since it is the cause worth reporting.
  if (std::fflush(f) != 0 && result.ok()) {
    const int err = errno;
    result = platform::faultOfErrno(err) == platform::FileFault::noSpace ? Error(ErrorKind::noSpace)
                                                                         : Error(ErrorKind::disk, std::strerror(err));
  }
  if (result.ok() && !platform::syncFile(f, syncError)) result = Error(ErrorKind::disk, "flush: " + syncError);
  // Closed before the rename below, as Windows normally refuses to rename a file that is open.
  std::fclose(f);

  if (!result.ok()) {
    // A transfer that broke off keeps its bytes for the next attempt; anything else leaves nothing behind.
    if (result.kind() != ErrorKind::connection && result.kind() != ErrorKind::paused &&
        result.kind() != ErrorKind::httpStatus)
      removeStaged();
    return result;
  }
  if (got != d.launcher.size) {
    removeStaged();
    return Error(ErrorKind::wrongSize, std::to_string(got) + " bytes, the description says " + std::to_string(d.launcher.size));
  }
  if (hash->hexDigest() != d.launcher.sha256) {
    removeStaged();
    return Error(ErrorKind::integrity, "the fetched executable's SHA-256 is not the description's");
  }
  // Checked: the executable under the program's name, then the description that makes it ready.
  if (!platform::replaceFile(part, stagedProgram(), error)) {
    removeStaged();
    return Error(ErrorKind::disk, "stage the update: " + error);
  }
  std::string why;
  if (c_.config.releasePublicKey.empty() && !platform::sameSigner(signerOf_, c_.config.program, stagedProgram(), why)) {
    removeStaged();
    return Error(ErrorKind::badSignature, why);
  }
  // The description goes last because stagedReady() needs it first: a stop between these writes
  // leaves a folder that does not count as ready. The text is stored unchanged so that its
  // signature still verifies.
  if ((!signature.empty() && !platform::writeFileAtomic(dir / kStagedSignature, signature, 0644, error)) ||
      !platform::writeFileAtomic(dir / kStagedDescription, text, 0644, error)) {
    removeStaged();
    return Error(ErrorKind::disk, "stage the update: " + error);
  }
  platform::prepareExecutable(stagedProgram());
  return Error();
}

}  // namespace tavu::update
