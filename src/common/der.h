// The byte formats around ECDSA P-256 keys and signatures, for the platform that has no reader of its
// own for them (BCrypt takes raw numbers): base64, PEM, the DER signature and raw r||s, and the
// SubjectPublicKeyInfo, SEC1 and PKCS#8 key structures. Strict: anything that is not exactly the
// expected encoding is refused.
#pragma once

#include <string>
#include <string_view>

namespace tavu::der {

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);
// Decodes standard base64 with padding; white space is skipped. False on any other character, on
// missing or misplaced padding, or on non-zero bits in the last character's padding part.
bool base64Decode(std::string_view text, std::string& bytes);

// The DER content of the first "-----BEGIN <label>-----" block of `text`.
bool pemDecode(std::string_view text, std::string_view label, std::string& bytes);
// A PEM block with lines of 64 characters and a final newline.
std::string pemEncode(std::string_view label, std::string_view bytes);

// DER ECDSA-Sig-Value (SEQUENCE of two positive INTEGERs, minimal encoding) to r||s, each 32 bytes big
// endian, and back.
bool signatureToRaw(std::string_view der, std::string& raw);
std::string rawToSignature(std::string_view raw);

// The point (0x04 || X || Y, 65 bytes) of a P-256 SubjectPublicKeyInfo.
bool readPublicKey(std::string_view spki, std::string& point);
// The private number (32 bytes) and, when the key carries it, the point (65 bytes, else empty) of a P-256
// key in SEC1 or PKCS#8 form.
bool readPrivateKey(std::string_view der, std::string& d, std::string& point);

// SubjectPublicKeyInfo and SEC1 ECPrivateKey (with the curve and the point) for P-256.
std::string publicKeyDer(std::string_view point);
std::string privateKeyDer(std::string_view d, std::string_view point);

}  // namespace tavu::der
