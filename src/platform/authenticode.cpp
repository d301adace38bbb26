/*
 * Accepts a candidate executable only when the reader gives a signer for both files and the two
 * compare equal.
 */
#include "platform/authenticode.h"

namespace tavu::platform {

bool sameSigner(const SignerReader& read, const std::filesystem::path& running, const std::filesystem::path& candidate,
                std::string& reason) {
  std::string why;
  // Read first, so if neither file has a valid signature the reason names the running one.
  const auto own = read(running, why);
  if (!own) {
    reason = "the running executable has no valid signature: " + why;
    return false;
  }
  const auto other = read(candidate, why);
  if (!other) {
    reason = "the new executable has no valid signature: " + why;
    return false;
  }
  if (*own != *other) {
    reason = "the new executable is signed by another certificate than the running one";
    return false;
  }
  return true;
}

}  // namespace tavu::platform
