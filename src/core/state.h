// The state object: what /api/state answers, and what the routes that change the state answer after
// their change.
#pragma once

#include "core/config.h"
#include "core/status.h"
#include "net/http.h"
#include "net/json.h"

namespace tavu {

// Installation facts read afresh from the install folder, a snapshot of the status record, the settings.
// Keys in ascending byte order.
net::Json stateObject(const Config& config, const Status& status);

// Whether the game runs: a copy that this launcher started, or Game.exe of the install folder found
// among the running processes. The state object looks at the process list at most once per
// Timings.gameScan; `fresh` looks now (before an action on the game's files).
bool gameRunning(const Config& config, const Status& status, bool fresh = false);

// The state object as a JSON reply.
inline net::Response stateReply(const Config& config, const Status& status) {
  return net::writeJSON(stateObject(config, status));
}

}  // namespace tavu
