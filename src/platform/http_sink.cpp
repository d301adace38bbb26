/*
 * Passes a reply to optional sink callbacks; true lets the transfer go on, and a missing sink or
 * callback counts as true. A refusal or a std::exception becomes false with `error` filled.
 */
#include "platform/http_sink.h"

#include <exception>

namespace tavu::platform {

namespace {

std::string stopText(const BodySink& sink) { return sink.stopped.empty() ? "the reply was refused" : sink.stopped; }

}  // namespace

bool deliverStatus(BodySink* sink, int status, const std::string& contentRange, std::string& error) {
  // Stored before begin runs, so the callback can already read it from the sink.
  if (sink) sink->contentRange = contentRange;
  if (!sink || !sink->begin) return true;
  try {
    if (sink->begin(status)) return true;
    error = stopText(*sink);
  } catch (const std::exception& e) {
    error = std::string("reply not taken: ") + e.what();
  }
  return false;
}

bool deliverBody(BodySink* sink, const char* data, size_t size, std::string& error) {
  // An empty chunk never reaches write.
  if (!sink || !sink->write || size == 0) return true;
  try {
    if (sink->write(data, size)) return true;
    error = stopText(*sink);
  } catch (const std::exception& e) {
    error = std::string("reply body not taken: ") + e.what();
  }
  return false;
}

}  // namespace tavu::platform
