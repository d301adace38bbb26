// Release signatures: sign and verify, the key forms, agreement with the openssl command line (keys and
// signatures made there), and the byte formats that the Windows build reads by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/der.h"
#include "common/ecdsa.h"

namespace tavu {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, std::string_view data) { std::ofstream(p, std::ios::binary) << data; }

// A folder with keys made by the openssl command line: SEC1 and PKCS#8 forms of one key, its public key,
// and DER forms of each.
struct OpensslKeys {
  fs::path dir;
  OpensslKeys() {
    std::mt19937_64 rng(std::random_device{}());
    dir = fs::temp_directory_path() / ("tavu-ecdsa-" + std::to_string(rng()));
    fs::create_directories(dir);
    run("openssl ecparam -name prime256v1 -genkey -noout -out sec1.pem");
    run("openssl pkcs8 -topk8 -nocrypt -in sec1.pem -out pkcs8.pem");
    run("openssl ec -in sec1.pem -pubout -out pub.pem");
    run("openssl ec -in sec1.pem -outform DER -out sec1.der");
    run("openssl ec -in sec1.pem -pubout -outform DER -out pub.der");
  }
  ~OpensslKeys() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void run(const std::string& command) const {
    std::string line = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  bool ok(const std::string& command) const {
    std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }
  std::string file(const char* name) const { return slurp(dir / name); }
};

const std::string kMessage = "{\"version\":\"2026.12.15-1432-0d41e7\",\"files\":[],\"total\":0}";

TEST(Ecdsa, SignsAndVerifiesAndRefusesEveryChange) {
  std::string priv, pub, otherPriv, otherPub, error;
  ASSERT_TRUE(ecdsa::generate(priv, pub, error)) << error;
  ASSERT_TRUE(ecdsa::generate(otherPriv, otherPub, error)) << error;
  EXPECT_NE(pub, otherPub);
  std::string sig;
  ASSERT_TRUE(ecdsa::sign(priv, kMessage, sig, error)) << error;
  EXPECT_TRUE(ecdsa::verify(pub, kMessage, sig));

  std::string changed = kMessage;
  changed[5] ^= 1;
  EXPECT_FALSE(ecdsa::verify(pub, changed, sig));
  for (size_t i : {size_t(0), size_t(1), size_t(10), sig.size() - 1}) {
    std::string bad = sig;
    bad[i] ^= 1;
    EXPECT_FALSE(ecdsa::verify(pub, kMessage, bad)) << "byte " << i;
  }
  EXPECT_FALSE(ecdsa::verify(otherPub, kMessage, sig));
  EXPECT_FALSE(ecdsa::verify(pub, kMessage, ""));
  EXPECT_FALSE(ecdsa::verify("", kMessage, sig));
  EXPECT_FALSE(ecdsa::verify(priv, kMessage, sig));  // a private key is no public key

  std::string derived;
  ASSERT_TRUE(ecdsa::publicKeyOf(priv, derived, error)) << error;
  EXPECT_TRUE(ecdsa::samePublicKey(derived, pub));
  EXPECT_FALSE(ecdsa::samePublicKey(derived, otherPub));

  EXPECT_FALSE(ecdsa::sign("not a key", kMessage, sig, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("PRIVATE"), std::string::npos);
}

TEST(Ecdsa, AgreesWithTheOpensslCommandLine) {
  OpensslKeys k;
  const std::string pub = k.file("pub.pem");
  spit(k.dir / "manifest.json", kMessage);
  // A signature made by the command line verifies here; one byte of the message changed does not.
  k.run("openssl dgst -sha256 -sign sec1.pem -out cli.sig manifest.json");
  EXPECT_TRUE(ecdsa::verify(pub, kMessage, k.file("cli.sig")));
  EXPECT_FALSE(ecdsa::verify(pub, kMessage + " ", k.file("cli.sig")));

  // Both private key forms sign here, and the command line verifies what they signed.
  for (const char* form : {"sec1.pem", "pkcs8.pem"}) {
    SCOPED_TRACE(form);
    std::string sig, error, derived;
    ASSERT_TRUE(ecdsa::sign(k.file(form), kMessage, sig, error)) << error;
    spit(k.dir / "ours.sig", sig);
    EXPECT_TRUE(k.ok("openssl dgst -sha256 -verify pub.pem -signature ours.sig manifest.json"));
    ASSERT_TRUE(ecdsa::publicKeyOf(k.file(form), derived, error)) << error;
    EXPECT_TRUE(ecdsa::samePublicKey(derived, pub));
  }

  // A key on another curve is refused for signing and verifying.
  k.run("openssl ecparam -name secp384r1 -genkey -noout -out p384.pem");
  k.run("openssl ec -in p384.pem -pubout -out p384pub.pem");
  k.run("openssl dgst -sha256 -sign p384.pem -out p384.sig manifest.json");
  std::string sig, error;
  EXPECT_FALSE(ecdsa::sign(k.file("p384.pem"), kMessage, sig, error));
  EXPECT_FALSE(ecdsa::verify(k.file("p384pub.pem"), kMessage, k.file("p384.sig")));
}

// The hand-made readers and writers (used by the Windows build) give exactly the command line's bytes.
TEST(Der, KeysMatchTheOpensslEncodings) {
  OpensslKeys k;
  std::string spki, sec1, pkcs8, point, d, point2, d2;
  ASSERT_TRUE(der::pemDecode(k.file("pub.pem"), "PUBLIC KEY", spki));
  EXPECT_EQ(spki, k.file("pub.der"));
  ASSERT_TRUE(der::readPublicKey(spki, point));
  EXPECT_EQ(point.size(), 65u);
  EXPECT_EQ(der::publicKeyDer(point), spki);

  ASSERT_TRUE(der::pemDecode(k.file("sec1.pem"), "EC PRIVATE KEY", sec1));
  EXPECT_EQ(sec1, k.file("sec1.der"));
  ASSERT_TRUE(der::readPrivateKey(sec1, d, point2));
  EXPECT_EQ(d.size(), 32u);
  EXPECT_EQ(point2, point);
  EXPECT_EQ(der::privateKeyDer(d, point), sec1);

  ASSERT_TRUE(der::pemDecode(k.file("pkcs8.pem"), "PRIVATE KEY", pkcs8));
  ASSERT_TRUE(der::readPrivateKey(pkcs8, d2, point2));
  EXPECT_EQ(d2, d);
  EXPECT_EQ(point2, point);

  // What the writers make, the command line reads as the same key.
  spit(k.dir / "mine.pem", der::pemEncode("EC PRIVATE KEY", der::privateKeyDer(d, point)));
  k.run("openssl ec -in mine.pem -pubout -out mine-pub.pem");
  EXPECT_EQ(k.file("mine-pub.pem"), k.file("pub.pem"));
  EXPECT_EQ(der::pemEncode("PUBLIC KEY", spki), k.file("pub.pem"));

  // Broken structures are refused: cut short, a changed curve, trailing bytes, an empty text.
  std::string cut = spki.substr(0, spki.size() - 1), curve = spki, trailing = spki + '\0';
  curve[22] ^= 1;  // the last byte of the curve's OID
  for (const std::string& bad : {cut, curve, trailing, std::string()}) EXPECT_FALSE(der::readPublicKey(bad, point));
  std::string sec1cut = sec1.substr(0, 20);
  EXPECT_FALSE(der::readPrivateKey(sec1cut, d, point));
  EXPECT_FALSE(der::readPrivateKey(spki, d, point));
}

TEST(Der, SignaturesConvertBothWaysAndRefuseLooseEncodings) {
  std::string priv, pub, error;
  ASSERT_TRUE(ecdsa::generate(priv, pub, error)) << error;
  // Enough signatures that r or s with a high first bit (a leading zero byte) and shorter numbers occur.
  int padded = 0;
  for (int i = 0; i < 64; i++) {
    std::string sig, raw;
    ASSERT_TRUE(ecdsa::sign(priv, kMessage + std::to_string(i), sig, error));
    ASSERT_TRUE(der::signatureToRaw(sig, raw));
    ASSERT_EQ(raw.size(), 64u);
    EXPECT_EQ(der::rawToSignature(raw), sig);
    padded += sig.size() > 70;
  }
  EXPECT_GT(padded, 0);

  // r = 1 and s = 0x80 (which needs a leading zero byte).
  std::string raw(64, '\0');
  raw[31] = 1;
  raw[63] = char(0x80);
  std::string sig = der::rawToSignature(raw);
  EXPECT_EQ(sig, std::string("\x30\x07\x02\x01\x01\x02\x02\x00\x80", 9));
  std::string back;
  ASSERT_TRUE(der::signatureToRaw(sig, back));
  EXPECT_EQ(back, raw);

  struct Case {
    const char* name;
    std::string der;
  } bad[] = {
      {"negative r", std::string("\x30\x06\x02\x01\x81\x02\x01\x01", 8)},
      {"non-minimal r", std::string("\x30\x07\x02\x02\x00\x01\x02\x01\x01", 9)},
      {"zero r", std::string("\x30\x06\x02\x01\x00\x02\x01\x01", 8)},
      {"empty r", std::string("\x30\x05\x02\x00\x02\x01\x01", 7)},
      {"one number", std::string("\x30\x03\x02\x01\x01", 5)},
      {"trailing byte", std::string("\x30\x06\x02\x01\x01\x02\x01\x01\x00", 9)},
      {"byte inside", std::string("\x30\x07\x02\x01\x01\x02\x01\x01\x00", 9)},
      {"length past end", std::string("\x30\x09\x02\x01\x01\x02\x01\x01", 8)},
      {"wrong tag", std::string("\x31\x06\x02\x01\x01\x02\x01\x01", 8)},
      {"long form for a short length", std::string("\x30\x81\x06\x02\x01\x01\x02\x01\x01", 9)},
      {"33-byte number", std::string("\x30\x27\x02\x22\x01", 5) + std::string(33, '\x01') + "\x02\x01\x01"},
      {"empty", ""},
  };
  for (const auto& c : bad) EXPECT_FALSE(der::signatureToRaw(c.der, back)) << c.name;
  EXPECT_EQ(der::rawToSignature(std::string(63, '\1')), "");
}

TEST(Der, Base64) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(der::base64Encode(c.bytes), c.text);
    std::string out;
    ASSERT_TRUE(der::base64Decode(c.text, out)) << c.text;
    EXPECT_EQ(out, c.bytes);
  }
  std::string out;
  EXPECT_TRUE(der::base64Decode("Zm9v\nYg==\r\n", out));
  EXPECT_EQ(out, "foob");
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=v", "Zg==Zg==", "Zm9v!", "Zg==="})
    EXPECT_FALSE(der::base64Decode(bad, out)) << bad;
}

}  // namespace
}  // namespace tavu
