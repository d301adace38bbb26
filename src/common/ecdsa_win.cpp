/*
 * Signs, verifies and makes P-256 keys with BCrypt, which works on fixed-width numbers rather than
 * on PEM or DER. Keys go from PEM to a point and private number, then into a BCrypt key blob that
 * is imported for the one call. Signatures are converted between DER and raw r||s through the der
 * functions, and messages are hashed here first because BCrypt signs and verifies a digest.
 * Handles are closed by destructors, and buffers held in a Secret are wiped on every return path.
 */
#include "common/ecdsa.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "common/der.h"

namespace tavu::ecdsa {

namespace {

constexpr ULONG kCoordinate = 32;  // bytes of one P-256 coordinate or private number

// A failed open leaves `handle` null instead of throwing, so users test it before use.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  explicit Algorithm(LPCWSTR name) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) handle = nullptr;
  }
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
  // A copy would close the same handle a second time.
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

// The handle is filled in by an import or a generate call. Callers declare the Key after its
// Algorithm, so it is destroyed first, while the provider is still open.
struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  Key() = default;
  ~Key() {
    if (handle) BCryptDestroyKey(handle);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Key material is wiped before its memory is given back.
struct Secret {
  std::string bytes;
  // SecureZeroMemory is used because a compiler may drop an ordinary memset on memory that is
  // about to be freed.
  ~Secret() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

bool digest(std::string_view message, unsigned char out[32]) {
  Algorithm alg(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!alg.handle || !BCRYPT_SUCCESS(BCryptCreateHash(alg.handle, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  size_t left = message.size();
  while (ok && left > 0) {
    // BCrypt takes a 32-bit length, so long messages go in pieces of at most 1 GiB: 2.5 GiB take
    // three calls. An empty message skips the loop and still gets its proper hash.
    ULONG n = left > 0x40000000 ? 0x40000000 : ULONG(left);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(p), n, 0));
    p += n;
    left -= n;
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out, 32, 0));
  // Runs on failure too, and before `alg` closes the provider on return.
  BCryptDestroyHash(hash);
  return ok;
}

// The point (0x04 || X || Y) of a PEM SubjectPublicKeyInfo, decoded by crypt32 and checked to be an EC
// key on P-256.
bool publicPoint(std::string_view pem, std::string& point) {
  std::string spki;
  if (!der::pemDecode(pem, "PUBLIC KEY", spki)) return false;
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  // With the alloc flag crypt32 allocates the result itself, and it must be given back with
  // LocalFree.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE*>(spki.data()),
                           DWORD(spki.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return false;
  static const unsigned char kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  // The order matters: each length is checked before the bytes it covers are read. The parameters
  // are compared as a complete encoded identifier, tag and length included, and the key must be 1
  // + 2 * 32 = 65 bytes.
  bool ok = info->Algorithm.pszObjId && std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
            info->Algorithm.Parameters.cbData == sizeof kP256 &&
            std::memcmp(info->Algorithm.Parameters.pbData, kP256, sizeof kP256) == 0 &&
            info->PublicKey.cbData == 1 + 2 * kCoordinate && info->PublicKey.cUnusedBits == 0 &&
            info->PublicKey.pbData[0] == 0x04;
  // The copy has to come before LocalFree, which releases the decoded structure.
  if (ok) point.assign(reinterpret_cast<const char*>(info->PublicKey.pbData), info->PublicKey.cbData);
  LocalFree(info);
  return ok;
}

// The private number and point of a SEC1 or PKCS#8 PEM key.
bool privateParts(std::string_view pem, std::string& d, std::string& point, std::string& error) {
  // The variable does not hide the namespace of the same name, since a name before :: is looked up
  // among namespaces and types only.
  Secret der;
  if (!der::pemDecode(pem, "EC PRIVATE KEY", der.bytes) && !der::pemDecode(pem, "PRIVATE KEY", der.bytes)) {
    error = "the signing key is not a readable PEM private key";
    return false;
  }
  if (!der::readPrivateKey(der.bytes, d, point)) {
    error = "the signing key is not an ECDSA P-256 key";
    return false;
  }
  // SEC1 lets a key leave out its point, but the blob for BCrypt needs X and Y and nothing here
  // computes them from the private number.
  if (point.empty()) {
    error = "the signing key does not carry its public key";
    return false;
  }
  return true;
}

// A BCRYPT_ECCKEY_BLOB: the header, X, Y and, for a private key, d.
std::string keyBlob(ULONG magic, std::string_view point, std::string_view d) {
  // The magic tells BCrypt the curve and whether d follows, so it must agree with `d` and with the
  // blob type given to importKey.
  BCRYPT_ECCKEY_BLOB header{magic, kCoordinate};
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  // Drops the 04 marker, which the blob has no place for. `point` must not be empty, or substr
  // would throw; publicPoint and privateParts both make sure of that.
  blob.append(point.substr(1));
  blob.append(d);
  return blob;
}

bool importKey(const Algorithm& alg, LPCWSTR type, std::string& blob, Key& key) {
  return alg.handle && BCRYPT_SUCCESS(BCryptImportKeyPair(alg.handle, nullptr, type, &key.handle,
                                                          reinterpret_cast<PUCHAR>(blob.data()), ULONG(blob.size()), 0));
}

}  // namespace

bool verify(std::string_view pem, std::string_view message, std::string_view signature) {
  std::string point, raw;
  unsigned char hash[32];
  // signatureToRaw gives exactly 64 bytes, so a signature in a loose encoding is refused before
  // BCrypt sees it.
  if (!publicPoint(pem, point) || !der::signatureToRaw(signature, raw) || !digest(message, hash)) return false;
  Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  std::string blob = keyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point, {});
  Key key;
  if (!importKey(alg, BCRYPT_ECCPUBLIC_BLOB, blob, key)) return false;
  return BCRYPT_SUCCESS(BCryptVerifySignature(key.handle, nullptr, hash, sizeof hash,
                                              reinterpret_cast<PUCHAR>(raw.data()), ULONG(raw.size()), 0));
}

bool sign(std::string_view pem, std::string_view message, std::string& signature, std::string& error) {
  // The blob contains the private number as well, so it needs wiping just as `d` does.
  Secret d, blob;
  std::string point;
  if (!privateParts(pem, d.bytes, point, error)) return false;
  unsigned char hash[32];
  Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  blob.bytes = keyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, point, d.bytes);
  Key key;
  if (!digest(message, hash) || !importKey(alg, BCRYPT_ECCPRIVATE_BLOB, blob.bytes, key)) {
    error = "the signing key cannot be used";
    return false;
  }
  // Room for r and s at 32 bytes each; another length reported in `n` counts as a failure.
  std::string raw(2 * kCoordinate, '\0');
  ULONG n = 0;
  if (!BCRYPT_SUCCESS(BCryptSignHash(key.handle, nullptr, hash, sizeof hash, reinterpret_cast<PUCHAR>(raw.data()),
                                     ULONG(raw.size()), &n, 0)) ||
      n != raw.size()) {
    error = "signing failed";
    return false;
  }
  // Turns the fixed-width halves into minimal INTEGERs, so the result has the same DER form that
  // the OpenSSL side produces.
  signature = der::rawToSignature(raw);
  return true;
}

bool publicKeyOf(std::string_view pem, std::string& out, std::string& error) {
  Secret d;
  std::string point;
  if (!privateParts(pem, d.bytes, point, error)) return false;
  // Uses the point stored in the key file; it is not recalculated from the private number.
  out = der::pemEncode("PUBLIC KEY", der::publicKeyDer(point));
  return true;
}

bool generate(std::string& privatePem, std::string& publicPem, std::string& error) {
  Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  // A generated key cannot be used or exported until BCryptFinalizeKeyPair has run.
  if (!alg.handle || !BCRYPT_SUCCESS(BCryptGenerateKeyPair(alg.handle, &key.handle, 256, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.handle, 0))) {
    error = "cannot generate a key pair";
    return false;
  }
  Secret blob;
  // The 8-byte header, then X, Y and d at 32 bytes each: 104 bytes, which the export must fill
  // exactly.
  blob.bytes.resize(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinate);
  ULONG n = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                      reinterpret_cast<PUCHAR>(blob.bytes.data()), ULONG(blob.bytes.size()), &n, 0)) ||
      n != blob.bytes.size()) {
    error = "cannot export the new key";
    return false;
  }
  // A view into `blob`, so the private number is not copied into another string that would need
  // wiping.
  std::string_view parts(blob.bytes);
  parts.remove_prefix(sizeof(BCRYPT_ECCKEY_BLOB));
  // BCrypt exports bare coordinates, so the marker that the DER forms expect is put back in front.
  std::string point(1, '\x04');  // uncompressed
  point.append(parts.substr(0, 2 * kCoordinate));
  Secret der;
  // d follows X and Y, so it starts at offset 64 of `parts`.
  der.bytes = der::privateKeyDer(parts.substr(2 * kCoordinate), point);
  privatePem = der::pemEncode("EC PRIVATE KEY", der.bytes);
  publicPem = der::pemEncode("PUBLIC KEY", der::publicKeyDer(point));
  return true;
}

bool isPublicKey(std::string_view pem) {
  std::string point;
  return publicPoint(pem, point);
}

bool samePublicKey(std::string_view a, std::string_view b) {
  std::string pa, pb;
  // A point has one uncompressed 65-byte form, so equal bytes mean equal keys. Two texts that
  // cannot be read do not count as the same key.
  return publicPoint(a, pa) && publicPoint(b, pb) && pa == pb;
}

}  // namespace tavu::ecdsa
