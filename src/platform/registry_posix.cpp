/*
 * Does nothing, so callers can record the folder without asking which platform they run on.
 */
#include "platform/registry.h"

namespace tavu::platform {

void recordInstallLocation(const std::filesystem::path&) {}

}  // namespace tavu::platform
