// What the install and publish features work with: the start-up configuration, the status record, the
// HTTP client to the game service, the task runner and the log file. The host owns them all and outlives
// every feature.
#pragma once

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "core/tasks.h"
#include "platform/http_client.h"

namespace tavu {

struct TaskContext {
  const Config& config;
  Status& status;
  platform::HttpClient& http;
  Tasks& tasks;
  Log& log;
};

}  // namespace tavu
