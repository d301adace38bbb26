// What the install and publish features work with: the start-up configuration, the status record, the
// HTTP client to the game service and the task runner. The host owns all four and outlives every feature.
#pragma once

#include "core/config.h"
#include "core/status.h"
#include "core/tasks.h"
#include "platform/http_client.h"

namespace tavu {

struct TaskContext {
  const Config& config;
  Status& status;
  platform::HttpClient& http;
  Tasks& tasks;
};

}  // namespace tavu
