#include "install/fetch_blob.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/transport.h"
#include "install/blob_writer.h"
#include "install/paths.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http_client.h"

namespace tavu::install {

namespace fs = std::filesystem;

TransferWatch::TransferWatch(const std::atomic<bool>& halt, size_t slots, std::function<void()> tick)
    : halt_(halt), slots_(slots), tick_(std::move(tick)), thread_([this] { run(); }) {}

TransferWatch::~TransferWatch() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ending_.notify_all();
  thread_.join();
}

void TransferWatch::run() {
  std::unique_lock lock(mutex_);
  while (!ending_.wait_for(lock, kTick, [&] { return ended_; })) {
    const int64_t now = steadyMillis();
    for (auto& s : slots_) {
      std::lock_guard slotLock(s.mutex);
      int64_t whole = s.wholeAt;
      if (halt_ || (whole != 0 && now - whole > kTailWait.count())) s.cancel = true;
    }
    if (tick_) {
      lock.unlock();
      tick_();
      lock.lock();
    }
  }
}

int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// The transfer of the rest of the blob into `writer`. Ok once the body has ended, or has brought every
// byte of the blob and then been cut by the watch.
Error transfer(const TaskContext& c, const FileEntry& entry, BlobWriter& writer,
               const std::function<void(int64_t)>& progress, TransferWatch::Slot* watch) {
  const std::atomic<bool>& halt = c.status.halt();
  Error stop;  // why the sink stopped the transfer
  platform::BodySink sink;
  sink.begin = [&](int s) {
    // An error reply's body is never read: its status is the attempt's error, at once, however slowly
    // the body would come.
    stop = writer.begin(s, sink.contentRange);
    if (!stop.ok()) sink.stopped = stop.detail();
    else progress(writer.received());
    return stop.ok();
  };
  sink.write = [&](const char* data, size_t size) {
    if (!c.status.throttle().take(int64_t(size), &halt) || halt) stop = Error(ErrorKind::paused);
    else stop = writer.write(data, size);
    if (!stop.ok()) {
      sink.stopped = stop.technical();
      return false;
    }
    progress(writer.received());
    if (watch && writer.received() == entry.size) watch->wholeAt = steadyMillis();
    return true;
  };

  platform::HttpRequest req;
  req.url = c.config.serviceUrl + "/game/blob/" + entry.sha256;
  req.stallLimit = c.config.timings.blobStallLimit;
  req.cancel = watch ? &watch->cancel : &halt;
  if (writer.offset() > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(writer.offset()) + "-"});
  std::string transport;
  platform::NetFailure failure = platform::NetFailure::none;
  int status = 0;
  bool ok = c.http.send(req, status, &sink, transport, &failure);
  if (!stop.ok()) return stop;
  if (halt) return Error(ErrorKind::paused);
  // Every byte came and the reply did not end: the bytes decide (finish() checks size and hash).
  if (!ok && watch && watch->wholeAt != 0 && writer.begun()) return Error();
  if (!ok) return transportError(failure, transport);
  if (!writer.begun()) return Error(ErrorKind::connection, "no reply");  // never rename nothing
  return Error();
}

}  // namespace

Error fetchBlob(const TaskContext& c, const FileEntry& entry, const std::function<void(int64_t)>& progress,
                bool leaveSealed, TransferWatch::Slot* watch, const std::function<void()>& beforePlace) {
  BlobWriter writer(c.config.installDir, entry);
  if (Error e = writer.prepare(); !e.ok()) return e;
  if (c.status.halt()) return Error(ErrorKind::paused);
  if (writer.offset() > 0 && writer.offset() == entry.size) {
    // A part file that holds the whole blob (a stop between the last byte and the rename): nothing is
    // left to fetch; finish() checks it like any other.
    if (Error e = writer.adoptWhole(); !e.ok()) return e;
    progress(writer.received());
    return leaveSealed ? writer.seal() : writer.finish(beforePlace);
  }
  if (watch) watch->reset();
  if (Error e = transfer(c, entry, writer, progress, watch); !e.ok()) {
    // A failure or a pause: what arrived stays in the part file for the next attempt (a blob that ran
    // too long, or a range the part file cannot take, has gone already).
    writer.abandon();
    return e;
  }
  return leaveSealed ? writer.seal() : writer.finish(beforePlace);
}

// Makes `entry`'s file from `source`, a file of the same content already in place, through a part file
// like a fetched blob: checked, flushed, renamed.
Error copyInPlace(const TaskContext& c, const fs::path& source, const FileEntry& entry,
                  const std::function<void()>& beforePlace) {
  BlobWriter writer(c.config.installDir, entry);
  if (Error e = writer.start(); !e.ok()) return e;
  std::ifstream in(source, std::ios::binary);
  if (!in) return Error(ErrorKind::disk, "open " + platform::pathText(source) + ": " + std::strerror(errno));
  std::vector<char> chunk(kBlobBuffer);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    if (in.gcount() > 0)
      if (Error e = writer.write(chunk.data(), size_t(in.gcount())); !e.ok()) return e;
  }
  if (in.bad()) {
    writer.abandon();
    return Error(ErrorKind::disk, "read " + platform::pathText(source));
  }
  return writer.finish(beforePlace);
}

}  // namespace tavu::install
