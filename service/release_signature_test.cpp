// Signed releases: the service keeps the posted manifest bytes with their signature, serves both
// unchanged, and with the owner's key configured accepts only a valid signature.
#include <gtest/gtest.h>

#include <fstream>

#include "common/chunk_list.h"
#include "common/der.h"
#include "common/ecdsa.h"
#include "crypto.h"
#include "manifest.h"
#include "messages.h"
#include "test_keys.h"
#include "test_support.h"

namespace tavu::svc::test {
namespace {

const std::string kExe = "MZ signed game";

// The manifest as the launcher writes it, and a variant with other spacing and an extra member: the
// service must keep and serve whichever bytes were posted.
std::string compactManifest(const std::string& version) {
  return "{\"version\":\"" + version + "\",\"files\":[{\"path\":\"Game.exe\",\"size\":" + std::to_string(kExe.size()) +
         ",\"sha256\":\"" + sha256Hex(kExe) + "\"}],\"total\":" + std::to_string(kExe.size()) + "}";
}
std::string spacedManifest(const std::string& version) {
  return "{ \"note\": \"by hand\",\n  \"version\": \"" + version + "\", \"files\": [ {\"path\": \"Game.exe\", \"size\": " +
         std::to_string(kExe.size()) + ", \"sha256\": \"" + sha256Hex(kExe) + "\"} ], \"total\": " +
         std::to_string(kExe.size()) + " }";
}

struct Fixture {
  Keys owner;
  std::unique_ptr<TestService> svc;
  std::string admin;
  explicit Fixture(bool withKey) {
    svc = std::make_unique<TestService>([&](Config& c) {
      if (withKey) c.releasePublicKey = owner.publicPem;
    });
    admin = svc->adminToken();
    Headers h = bearer(admin);
    h.push_back("Content-Type: application/octet-stream");
    EXPECT_EQ(request("PUT", svc->url("/api/admin/blob/" + sha256Hex(kExe)), kExe, h).status, 200);
  }
  Reply post(const std::string& manifest, const std::string& signature) {
    Headers h = bearer(admin);
    h.push_back("Content-Type: application/json");
    if (!signature.empty()) h.push_back("X-Release-Signature: " + signature);
    return request("POST", svc->url("/api/admin/release"), "{\"manifest\": " + manifest + "\n}", h);
  }
};

TEST(ReleaseSignature, SignedBytesAreKeptAndServedExactly) {
  Fixture f(false);
  // Unsigned: served in the compact form, and no signature.
  ASSERT_EQ(f.post(spacedManifest("2026.12.15-1400-aaaaaa"), "").status, 200);
  EXPECT_EQ(get(f.svc->url("/game/manifest.json")).body, compactManifest("2026.12.15-1400-aaaaaa"));
  Reply sig = get(f.svc->url("/game/manifest.sig"));
  EXPECT_EQ(sig.status, 404);
  EXPECT_EQ(sig.error(), msg::kNotSigned);

  // Signed: the posted bytes exactly, and the signature's DER bytes.
  const std::string text = spacedManifest("2026.12.15-1500-bbbbbb");
  const std::string signature = f.owner.sign(text);
  Reply ok = f.post(text, signature);
  ASSERT_EQ(ok.status, 200) << ok.body;
  Reply served = get(f.svc->url("/game/manifest.json"));
  EXPECT_EQ(served.body, text);
  sig = get(f.svc->url("/game/manifest.sig"));
  ASSERT_EQ(sig.status, 200);
  EXPECT_EQ(sig.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(der::base64Encode(sig.body), signature);
  EXPECT_TRUE(ecdsa::verify(f.owner.publicPem, served.body, sig.body));

  // A later unsigned release has no signature: the earlier one is not served beside it.
  ASSERT_EQ(f.post(compactManifest("2026.12.15-1600-cccccc"), "").status, 200);
  EXPECT_EQ(get(f.svc->url("/game/manifest.sig")).status, 404);

  // Kept over a restart.
  ASSERT_EQ(f.post(text, signature).status, 200);
  f.svc->restart();
  EXPECT_EQ(get(f.svc->url("/game/manifest.json")).body, text);
  EXPECT_EQ(der::base64Encode(get(f.svc->url("/game/manifest.sig")).body), signature);
}

TEST(ReleaseSignature, WithTheOwnersKeyOnlyValidSignaturesSwitchTheRelease) {
  Fixture f(true);
  Keys other;
  const std::string text = compactManifest("2026.12.15-1500-bbbbbb");
  std::string changed = text;
  changed[changed.find("1500")] = '2';
  std::string badSig;
  ASSERT_TRUE(der::base64Decode(f.owner.sign(text), badSig));
  badSig[badSig.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string manifest, signature;
  } cases[] = {
      {"no signature", text, ""},
      {"not base64", text, "not base64!"},
      {"one byte of the manifest changed", changed, f.owner.sign(text)},
      {"one byte of the signature changed", text, der::base64Encode(badSig)},
      {"another key", text, other.sign(text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = f.post(c.manifest, c.signature);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), msg::kBadSignature);
    EXPECT_EQ(get(f.svc->url("/game/manifest.json")).status, 404);  // nothing switched
  }
  Reply ok = f.post(text, f.owner.sign(text));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(get(f.svc->url("/game/manifest.json")).body, text);
}

// A signed manifest covers the chunk lists it names through their hashes: a list changed by one byte is
// another blob, which the signed text does not name, and the text cannot name another list without
// breaking the signature.
TEST(ReleaseSignature, TheSignatureCoversTheChunkLists) {
  using namespace chunking;
  Fixture f(true);
  std::string data;
  for (int i = 0; data.size() < (300u << 10); i++) data += std::to_string(i * 40503u) + ";";
  Chunker chunker(currentParams());
  chunker.update(data.data(), data.size());
  chunker.finish();
  const std::string list = chunkListBlob(kParamsId, chunker.chunks());
  std::string changedList = list;
  changedList[kListHeaderBytes + 10] ^= 1;  // one byte of the first chunk's hash
  // Another sound list for the same file: the same sizes, other hashes.
  std::vector<Chunk> other = chunker.chunks();
  for (auto& c : other) c.sha256.fill(7);
  const std::string otherList = chunkListBlob(kParamsId, other);
  Headers h = bearer(f.admin);
  h.push_back("Content-Type: application/octet-stream");
  for (const std::string* blob : std::initializer_list<const std::string*>{&data, &changedList, &otherList})
    ASSERT_EQ(request("PUT", f.svc->url("/api/admin/blob/" + sha256Hex(*blob)), *blob, h).status, 200);

  auto manifest = [&](const std::string& listHash) {
    return "{\"version\":\"2026.12.16-0100-dddddd\",\"files\":[{\"path\":\"Game.exe\",\"size\":" +
           std::to_string(kExe.size()) + ",\"sha256\":\"" + sha256Hex(kExe) +
           "\"},{\"path\":\"data/pack.bin\",\"size\":" + std::to_string(data.size()) + ",\"sha256\":\"" +
           sha256Hex(data) + "\",\"chunks\":\"" + listHash + "\"}],\"total\":" +
           std::to_string(kExe.size() + data.size()) + "}";
  };
  const std::string text = manifest(sha256Hex(list));
  const std::string signature = f.owner.sign(text);

  // The list as signed was never stored, only one changed by a byte: refused as missing.
  Reply r = f.post(text, signature);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), std::string(msg::kMissingChunkList) + "data/pack.bin");
  // The text pointed at the other sound list, under the signature of the first: refused.
  r = f.post(manifest(sha256Hex(otherList)), signature);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), msg::kBadSignature);
  EXPECT_EQ(get(f.svc->url("/game/manifest.json")).status, 404);

  // With the list as signed stored, the release goes through and is served byte for byte.
  ASSERT_EQ(request("PUT", f.svc->url("/api/admin/blob/" + sha256Hex(list)), list, h).status, 200);
  r = f.post(text, signature);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(get(f.svc->url("/game/manifest.json")).body, text);
}

TEST(ReleaseSignature, TheKeyOptionReadsAPublicKeyFile) {
  TempDir dir;
  Keys k;
  std::ofstream(dir.path() + "/pub.pem") << k.publicPem;
  std::ofstream(dir.path() + "/priv.pem") << k.privatePem;
  auto parse = [&](std::vector<std::string> args, const char* env) {
    args.insert(args.begin(), {"--data", dir.path()});
    return parseCommandLine(args, [env](const char* name) -> const char* {
      return std::string(name) == "TAVU_RELEASE_PUBLIC_KEY" ? env : nullptr;
    });
  };
  CommandLine c = parse({"--release-public-key", dir.path() + "/pub.pem"}, nullptr);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.config.releasePublicKey, k.publicPem);
  std::string env = dir.path() + "/pub.pem";
  EXPECT_EQ(parse({}, env.c_str()).config.releasePublicKey, k.publicPem);
  EXPECT_EQ(parse({}, nullptr).config.releasePublicKey, "");
  EXPECT_NE(parse({"--release-public-key", dir.path() + "/priv.pem"}, nullptr).error, "");
  EXPECT_NE(parse({"--release-public-key", dir.path() + "/none.pem"}, nullptr).error, "");
}

TEST(ReleaseSignature, MemberTextFindsTheExactValue) {
  struct Case {
    std::string json;
    bool found;
    std::string value;
  } cases[] = {
      {R"({"manifest":{"a":[1,{"b":"}"}]}})", true, R"({"a":[1,{"b":"}"}]})"},
      {R"( { "x" : "manifest" , "manifest" :  {"v":"\"}"}  } )", true, R"({"v":"\"}"})"},
      {R"({"manifest":null})", true, "null"},
      {R"({"manifest":12 ,"y":1})", true, "12"},
      {R"({"manifests":{}})", false, ""},
      {R"({"manifest":{},"manifest":{}})", false, ""},
      {R"([{"manifest":{}}])", false, ""},
  };
  for (const auto& c : cases) {
    std::string_view out;
    EXPECT_EQ(memberText(c.json, "manifest", &out), c.found) << c.json;
    if (c.found) {
      EXPECT_EQ(out, c.value) << c.json;
    }
  }
}

}  // namespace
}  // namespace tavu::svc::test
