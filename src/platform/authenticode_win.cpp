// The signer of an Authenticode-signed file, through WinVerifyTrust (the Authenticode policy,
// WINTRUST_ACTION_GENERIC_VERIFY_V2), with no user interface and no revocation checks or downloads: a
// player may be offline, and a check must not hang on a certificate address.
//
// What is accepted. WinVerifyTrust runs its steps in order: the object provider reads the signed message
// and compares the file's image hash with the signed digest (a changed byte: TRUST_E_BAD_DIGEST), the
// signature provider finds the signer and checks its signature (TRUST_E_NOSIGNATURE, …), the certificate
// provider builds the chain, and the final policy turns the chain's errors into the result
// (CERT_E_UNTRUSTEDROOT: the chain ends in a root this machine does not trust; CERT_E_CHAINING: it ends
// nowhere). A launcher signed with the owner's own certificate (one no public authority issued) meets the
// last two on every machine. This check is used to pin a new executable to the running one's signer, not
// to trust a publisher by name, so a chain that reaches no trusted root is accepted here, but only when
//   - the result is one of those two chain errors (or success), and nothing else: an expired, revoked,
//     explicitly distrusted or wrongly used certificate is refused;
//   - the object and signature steps themselves report no error (the image hash matches, the signer was
//     found), read from the verification's own state rather than inferred from the result;
//   - the signer's signature over the signed message verifies once more here (CryptMsgControl), so an
//     accepted chain error can never hide a signature that does not verify.
// The caller then compares the signer certificate byte for byte with the running executable's, which has
// passed the same check: a file re-signed by anyone else has another certificate, and no one without the
// owner's private key can make a valid signature with the owner's certificate.
#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

#include "platform/authenticode.h"

namespace tavu::platform {

namespace {

std::string hex(LONG code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code));
  return buf;
}

std::string resultText(LONG r) {
  switch (r) {
    case TRUST_E_NOSIGNATURE: return "not signed (TRUST_E_NOSIGNATURE)";
    case TRUST_E_BAD_DIGEST: return "the file was changed after signing (TRUST_E_BAD_DIGEST)";
    case TRUST_E_CERT_SIGNATURE: return "the signature does not verify (TRUST_E_CERT_SIGNATURE)";
    case TRUST_E_NO_SIGNER_CERT: return "no signer certificate (TRUST_E_NO_SIGNER_CERT)";
    case TRUST_E_SUBJECT_FORM_UNKNOWN: return "not a signable file (TRUST_E_SUBJECT_FORM_UNKNOWN)";
    case TRUST_E_PROVIDER_UNKNOWN: return "no Authenticode provider (TRUST_E_PROVIDER_UNKNOWN)";
    case TRUST_E_EXPLICIT_DISTRUST: return "the signer is distrusted (TRUST_E_EXPLICIT_DISTRUST)";
    case TRUST_E_SUBJECT_NOT_TRUSTED: return "not trusted (TRUST_E_SUBJECT_NOT_TRUSTED)";
    case CERT_E_EXPIRED: return "the signer's certificate has expired (CERT_E_EXPIRED)";
    case CERT_E_REVOKED: return "the signer's certificate is revoked (CERT_E_REVOKED)";
    case CERT_E_WRONG_USAGE: return "the certificate is not for code signing (CERT_E_WRONG_USAGE)";
    case CRYPT_E_FILE_ERROR: return "the file cannot be read (CRYPT_E_FILE_ERROR)";
    default: return "WinVerifyTrust " + hex(r);
  }
}

// The results that say only that the chain reaches no trusted root.
bool chainOnly(LONG r) { return r == CERT_E_UNTRUSTEDROOT || r == CERT_E_CHAINING; }

}  // namespace

std::optional<std::string> authenticodeSigner(const std::filesystem::path& file, std::string& reason) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;  // the state is kept, to read the signer out of it
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  std::optional<std::string> signer;
  if (result != ERROR_SUCCESS && !chainOnly(result)) {
    reason = resultText(result);
  } else if (CRYPT_PROVIDER_DATA* prov = WTHelperProvDataFromStateData(data.hWVTStateData); !prov) {
    reason = "no verification state (" + resultText(result) + ")";
  } else if (prov->cdwTrustStepErrors <= TRUSTERROR_STEP_FINAL_SIGPROV || !prov->padwTrustStepErrors) {
    reason = "no step results (" + resultText(result) + ")";
  } else if (DWORD e = prov->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_OBJPROV]; e != ERROR_SUCCESS) {
    reason = "the signed message or image hash does not verify: " + resultText(LONG(e));
  } else if (DWORD e2 = prov->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_SIGPROV]; e2 != ERROR_SUCCESS) {
    reason = "the signature does not verify: " + resultText(LONG(e2));
  } else {
    CRYPT_PROVIDER_SGNR* sgnr = WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0);
    CRYPT_PROVIDER_CERT* cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
    if (!cert || !cert->pCert || !cert->pCert->pbCertEncoded || cert->pCert->cbCertEncoded == 0) {
      reason = "no signer certificate (" + resultText(result) + ")";
    } else if (!prov->hMsg ||
               !CryptMsgControl(prov->hMsg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCert->pCertInfo)) {
      reason = "the signer's signature does not verify (" + hex(LONG(GetLastError())) + ")";
    } else {
      signer.emplace(reinterpret_cast<const char*>(cert->pCert->pbCertEncoded), cert->pCert->cbCertEncoded);
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return signer;
}

}  // namespace tavu::platform
