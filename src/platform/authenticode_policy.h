// Which WinVerifyTrust outcomes leave a file's own Authenticode signature valid, apart from the system's
// checks (no Windows headers: the Linux tests check the rule; authenticode_win.cpp applies it).
//
// WinVerifyTrust runs its steps in order: the object step reads the signed message and compares the
// file's image hash with the signed digest (a changed byte: TRUST_E_BAD_DIGEST), the signature step finds
// the signer and checks its signature, the certificate step builds the chain, and the final policy turns
// the chain's errors into the result (CERT_E_UNTRUSTEDROOT: the chain ends in a root this machine does not
// trust; CERT_E_CHAINING: it ends nowhere). A launcher signed with the owner's own certificate (one no
// public authority issued) meets the last two on every machine. The signer found this way is then only
// ever compared with the running executable's own (the trust is pinned to it, not to a publisher's name),
// so a chain that reaches no trusted root is accepted, but only when
//   - the result is one of those two chain errors, or success; anything else (not signed, a changed file,
//     a signature that does not verify, an expired, revoked, explicitly distrusted or wrongly used
//     certificate) is refused;
//   - the object and signature steps themselves report no error, read from the verification's own state
//     rather than inferred from the result (a missing state counts as an error).
#pragma once

#include <cstdint>

namespace tavu::platform::authenticode {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kUntrustedRoot = 0x800B0109;  // CERT_E_UNTRUSTEDROOT
inline constexpr uint32_t kChaining = 0x800B010A;       // CERT_E_CHAINING
inline constexpr uint32_t kNoState = 0xFFFFFFFF;        // a step whose result could not be read

// `result`: WinVerifyTrust's; `objectStep`, `signatureStep`: the errors its object and signature steps
// recorded (0: none).
constexpr bool signatureValid(uint32_t result, uint32_t objectStep, uint32_t signatureStep) {
  if (objectStep != kSuccess || signatureStep != kSuccess) return false;
  return result == kSuccess || result == kUntrustedRoot || result == kChaining;
}

}  // namespace tavu::platform::authenticode
