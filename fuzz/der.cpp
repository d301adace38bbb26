// The readers of key and signature bytes (base64, PEM, DER signatures, public and private keys). The
// first byte picks the reader, the rest is its input. They are strict, so whatever one accepts is the
// one encoding of its value: writing the value back gives exactly the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/der.h"
#include "fuzz/check.h"

namespace der = tavu::der;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string a, b;
  switch (data[0] % 5) {
    case 0: {
      if (!der::base64Decode(in, a)) return 0;
      std::string compact;
      for (char c : in)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
      FUZZ_CHECK(der::base64Encode(a) == compact);
      break;
    }
    case 1: {
      if (!der::pemDecode(in, "PUBLIC KEY", a)) return 0;
      FUZZ_CHECK(!a.empty());
      FUZZ_CHECK(der::pemDecode(der::pemEncode("PUBLIC KEY", a), "PUBLIC KEY", b) && b == a);
      break;
    }
    case 2: {
      if (!der::signatureToRaw(in, a)) return 0;
      FUZZ_CHECK(a.size() == 64);
      FUZZ_CHECK(der::rawToSignature(a) == in);
      break;
    }
    case 3: {
      if (!der::readPublicKey(in, a)) return 0;
      FUZZ_CHECK(a.size() == 65 && a[0] == '\x04');
      FUZZ_CHECK(der::publicKeyDer(a) == in);
      break;
    }
    case 4: {
      if (!der::readPrivateKey(in, a, b)) return 0;
      FUZZ_CHECK(a.size() == 32);
      FUZZ_CHECK(b.empty() || (b.size() == 65 && b[0] == '\x04'));
      // The SEC1 form that carries the point is the one the launcher writes; it reads back the same.
      if (!b.empty()) {
        std::string d2, p2;
        FUZZ_CHECK(der::readPrivateKey(der::privateKeyDer(a, b), d2, p2) && d2 == a && p2 == b);
      }
      break;
    }
  }
  return 0;
}
