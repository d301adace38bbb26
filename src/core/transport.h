// A transport failure of the HTTP client as the launcher's failure value.
#pragma once

#include "core/error.h"
#include "platform/http_client.h"

namespace tavu {

inline Error transportError(platform::NetFailure failure, std::string detail) {
  switch (failure) {
    case platform::NetFailure::dns: return Error(ErrorKind::dns, std::move(detail));
    case platform::NetFailure::timeout: return Error(ErrorKind::timeout, std::move(detail));
    case platform::NetFailure::tls: return Error(ErrorKind::tls, std::move(detail));
    default: return Error(ErrorKind::connection, std::move(detail));
  }
}

}  // namespace tavu
