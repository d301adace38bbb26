#include "publish/service_reply.h"

#include <algorithm>

#include "core/transport.h"

namespace tavu::publish {

Error sendForReply(platform::HttpClient& http, const platform::HttpRequest& request, ServiceReply& reply) {
  reply = ServiceReply{};
  // The transfer stops once the limit is reached; the reply counts as received all the same.
  bool full = false;
  int status = 0;
  platform::BodySink sink;
  sink.begin = [&](int s) {
    reply.status = s;
    return true;
  };
  sink.write = [&](const char* data, size_t size) {
    size_t room = kReplyTextLimit - reply.text.size();
    reply.text.append(data, std::min(size, room));
    if (size < room) return true;
    full = true;
    sink.stopped = "reply text limit reached";
    return false;
  };
  std::string error;
  platform::NetFailure failure = platform::NetFailure::none;
  if (http.send(request, status, &sink, error, &failure)) {
    reply.status = status;
    return Error();
  }
  if (full) return Error();
  return transportError(failure, error);
}

}  // namespace tavu::publish
