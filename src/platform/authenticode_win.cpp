// The signer of an Authenticode-signed file, through WinVerifyTrust (the Authenticode policy,
// WINTRUST_ACTION_GENERIC_VERIFY_V2), with no user interface and no revocation checks or downloads: a
// player may be offline, and a check must not hang on a certificate address.
//
// Which outcomes are accepted, and why: authenticode_policy.h. Beyond that rule, the signer's signature over
// the signed message is verified once more here (CryptMsgControl), so an accepted chain error can never
// hide a signature that does not verify. The caller then compares the signer certificate byte for byte
// with the running executable's, which has passed the same check: a file re-signed by anyone else has
// another certificate, and no one without the owner's private key can make a valid signature with the
// owner's certificate.
#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <cstdio>

#include "platform/authenticode.h"
#include "platform/authenticode_policy.h"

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

static_assert(authenticode::kUntrustedRoot == uint32_t(CERT_E_UNTRUSTEDROOT));
static_assert(authenticode::kChaining == uint32_t(CERT_E_CHAINING));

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
  CRYPT_PROVIDER_DATA* prov = data.hWVTStateData ? WTHelperProvDataFromStateData(data.hWVTStateData) : nullptr;
  const bool steps = prov && prov->padwTrustStepErrors && prov->cdwTrustStepErrors > TRUSTERROR_STEP_FINAL_SIGPROV;
  const uint32_t objectStep = steps ? prov->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_OBJPROV] : authenticode::kNoState;
  const uint32_t signatureStep = steps ? prov->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_SIGPROV] : authenticode::kNoState;
  if (!authenticode::signatureValid(uint32_t(result), objectStep, signatureStep)) {
    if (!authenticode::signatureValid(uint32_t(result), 0, 0)) reason = resultText(result);
    else if (!steps) reason = "no verification state (" + resultText(result) + ")";
    else if (objectStep != 0) reason = "the signed message or image hash does not verify: " + resultText(LONG(objectStep));
    else reason = "the signature does not verify: " + resultText(LONG(signatureStep));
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
