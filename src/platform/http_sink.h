// The body-sink calls of the HTTP clients, the same on every platform: a sink that stops the transfer or
// throws ends it with a text.
#pragma once

#include <string>

#include "platform/http_client.h"

namespace tavu::platform {

// Hands the final status (and the reply's Content-Range, "" when none) to the sink. False with the stop's
// text when the sink stops the transfer.
bool deliverStatus(BodySink* sink, int status, const std::string& contentRange, std::string& error);

// Hands the next body bytes to the sink. False with the stop's text when the sink stops the transfer.
bool deliverBody(BodySink* sink, const char* data, size_t size, std::string& error);

}  // namespace tavu::platform
