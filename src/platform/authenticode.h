// Authenticode signatures of executables: the signer certificate of a validly signed file, and whether two
// files are signed by the same signer. Windows checks them with WinVerifyTrust; other systems cannot, and
// say so.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavu::platform {

// The signer certificate (its DER encoding) of `file`'s Authenticode signature, when the signature is
// valid: the file's image hash matches the signed one and the signer's signature over it verifies. A
// certificate chain that does not end in a root this machine trusts is accepted (an owner's own
// certificate); any other trust failure (expired, revoked, distrusted, wrong usage) is not. Nothing with
// the reason otherwise; on systems without Authenticode, always nothing.
std::optional<std::string> authenticodeSigner(const std::filesystem::path& file, std::string& reason);

// Reads a file's signer as authenticodeSigner does (tests give one of their own).
using SignerReader = std::function<std::optional<std::string>(const std::filesystem::path&, std::string&)>;

// True when `running` and `candidate` are both validly signed and their signer certificates are byte for
// byte the same (so the same public key, subject, issuer and serial number); false with the reason
// otherwise.
bool sameSigner(const SignerReader& read, const std::filesystem::path& running, const std::filesystem::path& candidate,
                std::string& reason);

}  // namespace tavu::platform
