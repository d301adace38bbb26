/*
 * Refuses every file with a fixed reason, whatever the path, without opening it.
 */
#include "platform/authenticode.h"

namespace tavu::platform {

std::optional<std::string> authenticodeSigner(const std::filesystem::path&, std::string& reason) {
  reason = "Authenticode signatures cannot be checked on this system";
  return std::nullopt;
}

}  // namespace tavu::platform
