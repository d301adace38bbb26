// Self-update of an installed launcher.
//
// The check: at start and every Timings.launcherCheck, GET {service}/launcher/manifest.json (the launcher
// package's description: {"version", "launcher": {"path", "size", "sha256"}, "installer": {…}}) and, with a
// built-in release key, /launcher/manifest.sig, the owner's signature over exactly those bytes (DER, or
// its base64 text). A version that is not newer than the running one is ignored (never a downgrade); an
// unsigned or wrongly signed description is refused.
//
// Without a built-in key, the new executable itself must be signed by the running one's signer: the
// running executable's Authenticode signature must be valid (else nothing is fetched), and the fetched
// executable, once its size and hash match the description, must carry a valid signature by a byte-for-byte
// identical certificate before it is made ready (platform/authenticode.h). When either fails, the page is
// offered the installer's address instead, and an executable refused this way is not fetched again by this
// process.
//
// The fetch: the executable of the description, /game/blob/<sha256>, into the staging folder beside the
// program ("update"): a part file named by the hash, continued with a range request, drawing from the
// download speed limit, after a look at the free space; at the end its size and hash are checked, and only
// then is it renamed to the program's name and the description (and signature) written beside it. A failure
// removes what it wrote; only a transfer that breaks off keeps its part file for the next attempt. The
// fetch is bound to the verified description's hash, so a description that changes on the service between
// check and fetch never mixes: the next check sees the new one.
//
// The swap (swap.cpp): on the page's restart, or at the next start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "net/http.h"
#include "platform/authenticode.h"

namespace tavu::update {

inline constexpr const char* kStagingFolder = "update";
inline constexpr const char* kStagedDescription = "launcher.json";
inline constexpr const char* kStagedSignature = "launcher.sig";
// In the data folder: the version whose start failed, and why; that version is not fetched again.
inline constexpr const char* kFailedFile = "launcher-update-failed.json";
inline constexpr size_t kDescriptionLimit = 64 * 1024;
inline constexpr int64_t kExecutableLimit = int64_t(1) << 30;
inline constexpr int64_t kSpaceMargin = 16 * 1024 * 1024;  // kept free beside the fetched executable

// The variables a swapping launcher gives the new one.
inline constexpr const char* kSwapPortVar = "VLX_SWAP_PORT";      // the port to take (the page's origin)
inline constexpr const char* kSwapFromVar = "VLX_SWAP_FROM";      // the old launcher's process id
inline constexpr const char* kSwapWindowVar = "VLX_SWAP_WINDOW";  // "0": the page is open, open no window

struct FileRef {
  std::string path;
  int64_t size = 0;
  std::string sha256;
};

struct Description {
  std::string version;
  FileRef launcher;
  FileRef installer;
};

// Decodes a description; false with the reason when it is not one (a version that is no version, a
// missing or malformed launcher entry, a size out of range).
bool parseDescription(const std::string& text, Description& out, std::string& reason);

// Versions are dot-separated decimal numbers ("3.2.0"), compared number by number; a missing number is 0.
// True only when both are versions and `offered` is the later one.
bool newerVersion(const std::string& offered, const std::string& running);
bool isVersion(const std::string& v);

// True when `signature` (DER, or its base64 text) is `publicPem`'s signature over `text`.
bool signatureVerifies(const std::string& publicPem, const std::string& text, const std::string& signature);

class SelfUpdate {
 public:
  explicit SelfUpdate(const TaskContext& context);
  ~SelfUpdate();
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  // Starts the periodic check (at once, then every Timings.launcherCheck) when this launcher updates
  // itself (Config::selfUpdate).
  void start();
  // Ends the periodic check and a running fetch; waits for them.
  void stop();

  // One check, and the fetch when a newer launcher is offered; the outcome is in the status record. Ok
  // also when nothing newer is offered.
  Error checkNow();

  std::filesystem::path stagingDir() const;
  std::filesystem::path stagedProgram() const;
  // Where the running executable goes aside during a swap.
  std::filesystem::path oldProgram() const;

  // --- The swap (swap.cpp) ---
  // What frees the port, the data-folder lock and the port file for the new launcher (set by start-up).
  void setRelease(std::function<void()> release) { release_ = std::move(release); }
  // POST /api/launcher/restart: the state when the swap starts (it begins once the reply has left); 409 with a text when no update
  // is ready, or while a download, a verify, a publish or the game runs.
  net::Response apiRestart(const net::Request& request);
  // At start: swaps at once when a checked update waits in the staging folder; returns only when there
  // is none or the swap could not begin (then this launcher goes on).
  void swapAtStart();
  // The new launcher at start: removes the old executable once the process `from` (the old launcher,
  // 0 when none) has ended, on a thread of its own.
  void removeOldAfter(int64_t from);
  bool swapping() const { return swapping_; }

  // The staged update, checked again (description, signature or, without a key, the executable's signer,
  // version, size and hash): true when it can be swapped in. Exposed for tests.
  bool stagedReady(Description& out, std::string& reason) const;

  // How an executable's signer is read when no release key is built in (Authenticode; tests give their
  // own). Set before start().
  void setSignerReader(platform::SignerReader read) { signerOf_ = std::move(read); }

 private:
  Error fetch(const Description& d, const std::string& text, const std::string& signature);
  void loop();
  void setState(const std::string& version, bool ready, const std::string& error, const std::string& setup);
  void removeStaged() const;
  std::string failedVersion() const;
  // Swaps and supervises; gives only when the swap could not begin (the old launcher goes on).
  void swapAndSupervise(bool atStart);
  [[noreturn]] void rollBack(const Description& d, const std::string& reason);

  TaskContext c_;
  std::function<void()> release_;
  platform::SignerReader signerOf_ = platform::authenticodeSigner;
  // Guarded by mutex_: the hash of an executable whose signer was refused (not fetched again), and whether
  // the running executable's missing signature has been logged.
  std::string refusedExecutable_;
  bool unsignedLogged_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> swapping_{false};
  std::mutex mutex_;  // one check at a time
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace tavu::update
