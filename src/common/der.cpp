/*
 * Hand-written base64, PEM and DER conversion for P-256 keys and ECDSA signatures, on byte strings
 * and without a crypto library. Reading goes from PEM text through base64 to DER, where a Reader
 * takes elements off the front of a view and done() confirms that nothing is left over. Writing
 * runs the other way, nesting calls to element() from the inside out. The Reader's views point
 * into the caller's bytes, and results are copied out into strings. Readers report failure by
 * returning false, after which the output strings may be partly filled.
 */
#include "common/der.h"

#include <cstdint>

namespace tavu::der {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, so base64Decode has to handle padding before it calls this.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// OBJECT IDENTIFIERs with their tag and length: id-ecPublicKey and prime256v1.
constexpr std::string_view kEcPublicKeyOid{"\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9};
constexpr std::string_view kP256Oid{"\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10};

// A reader of DER elements from the front of a byte string.
struct Reader {
  std::string_view rest;

  // The next element, when it has the given tag; its content goes to `content`.
  bool read(uint8_t tag, std::string_view& content) {
    // A failed read consumes nothing, which lets readSec1 probe for an optional element and carry
    // on. The cast matters where char is signed: a tag such as 0xa0 would otherwise compare as a
    // negative number.
    if (rest.size() < 2 || uint8_t(rest[0]) != tag) return false;
    size_t length = uint8_t(rest[1]);
    size_t header = 2;
    if (length == 0x81) {
      if (rest.size() < 3) return false;
      length = uint8_t(rest[2]);
      if (length < 0x80) return false;  // not the shortest form
      header = 3;
    } else if (length == 0x82) {
      if (rest.size() < 4) return false;
      // Two length bytes, high byte first: 82 01 2c gives 0x12c, or 300. Values under 0x100 have a
      // shorter form and are refused.
      length = size_t(uint8_t(rest[2])) << 8 | uint8_t(rest[3]);
      if (length < 0x100) return false;
      header = 4;
    } else if (length > 0x7f) {
      // Refuses 0x80, the indefinite length that DER forbids, and lengths of three or more bytes.
      return false;
    }
    // The header is known to fit by now, so the subtraction cannot wrap around.
    if (rest.size() - header < length) return false;
    content = rest.substr(header, length);
    rest.remove_prefix(header + length);
    return true;
  }

  // The next element, tag and length included, when it equals `whole`.
  bool expect(std::string_view whole) {
    // substr stops at the end of the data, so input that is too short compares unequal instead of
    // being read past its end.
    if (rest.substr(0, whole.size()) != whole) return false;
    rest.remove_prefix(whole.size());
    return true;
  }

  bool done() const { return rest.empty(); }
};

// Writes tag, shortest length form and content, matching what Reader::read accepts: 127 bytes get
// the length 7f, 200 get 81 c8, 300 get 82 01 2c. Two length bytes are the most it writes, so
// content must stay below 65536 bytes.
std::string element(uint8_t tag, std::string_view content) {
  std::string out(1, char(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += char(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += char(n);
  } else {
    out += '\x82';
    out += char(n >> 8);
    out += char(n & 0xff);
  }
  out.append(content);
  return out;
}

// A positive INTEGER in minimal encoding, as 32 bytes big endian.
bool readNumber(Reader& r, std::string& out) {
  std::string_view v;
  if (!r.read(0x02, v) || v.empty()) return false;
  if (uint8_t(v[0]) & 0x80) return false;  // negative
  // A leading zero is allowed just where it keeps the number positive: 00 80 passes, 00 01 does
  // not.
  if (v.size() > 1 && v[0] == 0 && !(uint8_t(v[1]) & 0x80)) return false;  // not minimal
  while (!v.empty() && v[0] == 0) v.remove_prefix(1);
  // Measured after the zeros are stripped, so a 33-byte encoding of a 32-byte number with its high
  // bit set still fits.
  if (v.empty() || v.size() > 32) return false;  // zero, or too large for P-256
  // Pads on the left to the fixed width, so the number 1 becomes 31 zero bytes and 01.
  out.assign(32 - v.size(), '\0');
  out.append(v);
  return true;
}

// Reverse of readNumber: drops the padding but keeps one last byte, so `n` must not be empty. A
// 32-byte value of 0x80 comes out as 02 02 00 80.
std::string numberElement(std::string_view n) {
  while (n.size() > 1 && n[0] == 0) n.remove_prefix(1);
  std::string content;
  // Without this zero byte a number with its high bit set would read as negative.
  if (uint8_t(n[0]) & 0x80) content += '\0';
  content.append(n);
  return element(0x02, content);
}

// A BIT STRING that holds an uncompressed P-256 point.
bool readPoint(Reader& r, std::string& point) {
  std::string_view bits;
  // 66 bytes are the count of unused bits, which must be 0, then the marker 04 and two coordinates
  // of 32 bytes. Testing the size first makes both index reads valid.
  if (!r.read(0x03, bits) || bits.size() != 66 || bits[0] != 0 || bits[1] != 4) return false;
  point.assign(bits.substr(1));
  return true;
}

std::string pointElement(std::string_view point) {
  std::string bits(1, '\0');  // no unused bits
  bits.append(point);
  return element(0x03, bits);
}

// SEC1 ECPrivateKey: version 1, the private number, the curve (optional, must be P-256), the point
// (optional).
bool readSec1(std::string_view der, std::string& d, std::string& point) {
  Reader outer{der};
  std::string_view body, octets;
  if (!outer.read(0x30, body) || !outer.done()) return false;
  Reader r{body};
  if (!r.expect({"\x02\x01\x01", 3}) || !r.read(0x04, octets) || octets.size() != 32) return false;
  std::string_view params, pub;
  // An absent curve passes, because read() then returns false and leaves the reader where it was.
  // A damaged element does the same here but is caught by the final done().
  if (r.read(0xa0, params) && params != kP256Oid) return false;
  // An empty point tells the caller that the key carries none, so a value from earlier use must
  // not remain.
  point.clear();
  if (r.read(0xa1, pub)) {
    Reader p{pub};
    if (!readPoint(p, point) || !p.done()) return false;
  }
  if (!r.done()) return false;
  d.assign(octets);
  return true;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each group of three bytes, rounded up: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    // Splits 24 bits into four 6-bit indexes, highest first: "foo" is 0x666f6f, giving 25, 38, 61,
    // 47 and so "Zm9v".
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  size_t left = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "=". The low bits of the last
  // character are zero, as base64Decode demands.
  if (left > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (left == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  uint32_t acc = 0;
  int count = 0;  // characters in the current group of four
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      // Padding can stand only in the third or fourth place of a group, so "Z===" fails here.
      if (count < 2) return false;
      padding++;
      acc <<= 6;
      count++;
    } else {
      int v = base64Value(c);
      if (v < 0 || padding > 0) return false;  // nothing but padding after padding
      acc = acc << 6 | uint32_t(v);
      count++;
    }
    if (count == 4) {
      if (padding > 2) return false;
      // `acc` restarts at zero for each group and so holds 24 bits here. In "Zh==" the 'h' leaves
      // a set bit below the first byte, and the padding check that follows refuses it.
      bytes += char(acc >> 16);
      if (padding < 2) bytes += char(acc >> 8 & 0xff);
      if (padding < 1) bytes += char(acc & 0xff);
      // The bits the padding stands for must be zero.
      if ((padding == 1 && (acc & 0xff) != 0) || (padding == 2 && (acc & 0xffff) != 0)) return false;
      if (padding > 0) padding = 3;  // the end: any further character is refused above or below
      acc = 0;
      count = 0;
    }
  }
  // An unfinished group such as "Zg" fails. Empty text succeeds with no bytes, which is why
  // pemDecode tests for an empty result itself.
  return count == 0;
}

bool pemDecode(std::string_view text, std::string_view label, std::string& bytes) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  // The dashes belong to the marker, so the label "PRIVATE KEY" does not match an "EC PRIVATE KEY"
  // block. Header lines inside a block contain ':' and make the decoding fail.
  size_t b = text.find(begin);
  if (b == std::string_view::npos) return false;
  b += begin.size();
  size_t e = text.find(end, b);
  if (e == std::string_view::npos) return false;
  return base64Decode(text.substr(b, e - b), bytes) && !bytes.empty();
}

std::string pemEncode(std::string_view label, std::string_view bytes) {
  std::string b64 = base64Encode(bytes);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

bool signatureToRaw(std::string_view der, std::string& raw) {
  Reader outer{der};
  std::string_view body;
  if (!outer.read(0x30, body) || !outer.done()) return false;
  Reader r{body};
  std::string rr, ss;
  if (!readNumber(r, rr) || !readNumber(r, ss) || !r.done()) return false;
  raw = rr + ss;
  return true;
}

std::string rawToSignature(std::string_view raw) {
  if (raw.size() != 64) return {};
  return element(0x30, numberElement(raw.substr(0, 32)) + numberElement(raw.substr(32)));
}

bool readPublicKey(std::string_view spki, std::string& point) {
  Reader outer{spki};
  std::string_view body, algorithm;
  if (!outer.read(0x30, body) || !outer.done()) return false;
  Reader r{body};
  // Comparing the whole content refuses another curve, and also extra bytes after the two
  // identifiers.
  if (!r.read(0x30, algorithm) || algorithm != std::string(kEcPublicKeyOid) + std::string(kP256Oid)) return false;
  return readPoint(r, point) && r.done();
}

bool readPrivateKey(std::string_view der, std::string& d, std::string& point) {
  // The version keeps the two forms apart: SEC1 has 1 and PKCS#8 has 0, so a PKCS#8 key fails
  // early here and goes on to the code below.
  if (readSec1(der, d, point)) return true;
  // PKCS#8 PrivateKeyInfo: version 0, the algorithm (EC on P-256), the SEC1 key in an OCTET STRING.
  Reader outer{der};
  std::string_view body, algorithm, inner;
  if (!outer.read(0x30, body) || !outer.done()) return false;
  Reader r{body};
  // The explicit length 3 is needed because the last byte is zero, where a view made from a plain
  // literal would end.
  if (!r.expect({"\x02\x01\x00", 3}) || !r.read(0x30, algorithm) ||
      algorithm != std::string(kEcPublicKeyOid) + std::string(kP256Oid) || !r.read(0x04, inner))
    return false;
  // Optional attributes ([0]) may follow; nothing else.
  std::string_view attributes;
  if (!r.done() && (!r.read(0xa0, attributes) || !r.done())) return false;
  return readSec1(inner, d, point);
}

std::string publicKeyDer(std::string_view point) {
  return element(0x30, element(0x30, std::string(kEcPublicKeyOid) + std::string(kP256Oid)) + pointElement(point));
}

std::string privateKeyDer(std::string_view d, std::string_view point) {
  // The number goes in at its full width, leading zeros included, unlike an INTEGER. `d` must be
  // 32 bytes for readSec1 to take the result back.
  return element(0x30, std::string("\x02\x01\x01", 3) + element(0x04, d) + element(0xa0, kP256Oid) +
                           element(0xa1, pointElement(point)));
}

}  // namespace tavu::der
