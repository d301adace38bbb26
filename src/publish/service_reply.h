// Requests to the game service whose reply text the owner gets to read.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "platform/http_client.h"

namespace tavu::publish {

// The most of a service reply's body that is read, shown or passed on.
inline constexpr size_t kReplyTextLimit = 2048;

struct ServiceReply {
  int status = 0;
  std::string text;  // the reply body's first bytes, up to kReplyTextLimit; the rest is never read
};

// Sends `request` once (nothing is retried). Gives no error with the reply when one came; the transport
// failure (connection, time-out, a request body that cannot be read) otherwise.
Error sendForReply(platform::HttpClient& http, const platform::HttpRequest& request, ServiceReply& reply);

}  // namespace tavu::publish
