// The Authenticode rule apart from Windows: which WinVerifyTrust outcomes leave a file's own signature
// valid, and the signer comparison (Windows itself is tested under Wine, e2e/wine-authenticode.sh).
#include <gtest/gtest.h>

#include <map>

#include "platform/authenticode.h"
#include "platform/authenticode_policy.h"

namespace tavu::platform {
namespace {

TEST(Authenticode, WhichOutcomesLeaveTheSignatureValid) {
  using namespace authenticode;
  // Result codes spelled out as numbers, because the test builds without the Windows headers that
  // name them.
  constexpr uint32_t badDigest = 0x80096010, noSignature = 0x800B0100, expired = 0x800B0101,
                     certSignature = 0x80096004, distrusted = 0x800B0111, wrongUsage = 0x800B0110,
                     revoked = 0x800B010C;
  struct Case {
    const char* name;
    // The values handed to signatureValid: the overall result, then the errors of the two steps, 0
    // meaning none.
    uint32_t result, objectStep, signatureStep;
    bool valid;
  };
  // Traced through the rule: kUntrustedRoot with steps 0 and 0 passes both checks, while the same
  // result with badDigest as the object step is refused before the result is looked at. Expired
  // and revoked have clean steps, so there the result alone refuses.
  for (const Case& c : {
           Case{"trusted", kSuccess, 0, 0, true},
           Case{"the owner's own certificate: untrusted root", kUntrustedRoot, 0, 0, true},
           Case{"a chain that ends nowhere", kChaining, 0, 0, true},
           Case{"changed after signing", badDigest, badDigest, 0, false},
           Case{"not signed", noSignature, noSignature, 0, false},
           Case{"the signature does not verify", certSignature, 0, certSignature, false},
           Case{"expired", expired, 0, 0, false},
           Case{"revoked", revoked, 0, 0, false},
           Case{"explicitly distrusted", distrusted, 0, 0, false},
           Case{"not for code signing", wrongUsage, 0, 0, false},
           // A chain error never hides a failed object or signature step, nor a missing state.
           Case{"untrusted root, image hash failed", kUntrustedRoot, badDigest, 0, false},
           Case{"chaining, signature step failed", kChaining, 0, certSignature, false},
           Case{"success without step results", kSuccess, kNoState, kNoState, false},
           Case{"untrusted root without step results", kUntrustedRoot, kNoState, kNoState, false},
       }) {
    EXPECT_EQ(signatureValid(c.result, c.objectStep, c.signatureStep), c.valid) << c.name;
  }
}

// Runs sameSigner on made-up certificates, handed in through the SignerReader parameter, so no
// signed file is needed.
TEST(Authenticode, SameSignerComparesTheWholeCertificate) {
  const std::string owner = "0\x82\x03\x10 owner certificate DER";
  std::string oneByte = owner;
  // Flips the lowest bit of the last byte, R to S: the length and all earlier bytes still match,
  // so only a comparison that reaches the end notices.
  oneByte.back() ^= 1;
  // The "longer" entry begins with the whole owner certificate, which catches a comparison that
  // stops at the shorter length.
  const std::map<std::string, std::optional<std::string>> signers = {
      {"running", owner}, {"same", owner}, {"one byte", oneByte}, {"longer", owner + "x"},
      {"unsigned", std::nullopt}};
  const SignerReader read = [&](const std::filesystem::path& p, std::string& reason) {
    // at() throws for a path that is not in the map, so a mistyped name fails the test instead of
    // passing for an unsigned file.
    const auto& s = signers.at(p.string());
    if (!s) reason = "not signed (TRUST_E_NOSIGNATURE)";
    return s;
  };
  struct Case {
    const char *running, *candidate;
    bool same;
    const char* reason;
  };
  // The last row matters because two missing signers would compare equal as empty optionals; a
  // missing signature has to be refused before any comparison. It also shows that the running file
  // is judged first.
  for (const Case& c : {Case{"running", "same", true, ""},
                        Case{"running", "one byte", false, "the new executable is signed by another certificate"},
                        Case{"running", "longer", false, "the new executable is signed by another certificate"},
                        Case{"running", "unsigned", false, "the new executable has no valid signature: not signed"},
                        Case{"unsigned", "same", false, "the running executable has no valid signature: not signed"},
                        Case{"unsigned", "unsigned", false, "the running executable has no valid signature"}}) {
    std::string reason;
    EXPECT_EQ(sameSigner(read, c.running, c.candidate, reason), c.same) << c.running << " / " << c.candidate;
    // rfind from position 0 can match only at the start, so this is a prefix test: the reader's
    // own detail may follow the expected text.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
  // On this system there is no Authenticode: nothing is ever signed.
  std::string reason;
  EXPECT_FALSE(authenticodeSigner("/bin/sh", reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace tavu::platform
