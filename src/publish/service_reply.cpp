#include "publish/service_reply.h"

#include <algorithm>

namespace tavu::publish {

bool sendForReply(platform::HttpClient& http, const platform::HttpRequest& request, ServiceReply& reply,
                  std::string& error) {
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
  if (http.send(request, status, &sink, error)) {
    reply.status = status;
    return true;
  }
  if (full) {
    error.clear();
    return true;
  }
  return false;
}

}  // namespace tavu::publish
