// The owner's signing key: the console's routes that make it and show its public key, and the signature
// that a publish sends with the release.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/der.h"
#include "common/ecdsa.h"
#include "common/sha256.h"
#include "net/json.h"
#include "platform/files.h"
#include "publish/api.h"
#include "publish/signing_key.h"
#include "testing/fake_service.h"
#include "testing/launcher_fixture.h"
#include "testing/zip_writer.h"

namespace tavu::publish {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeService;
using testing::LauncherFixture;

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

net::Request post(const std::string& body) {
  net::Request r;
  r.method = "POST";
  r.body = body;
  return r;
}

net::Json replyJSON(const net::Response& r) {
  net::Json j;
  std::string error;
  EXPECT_TRUE(net::decodeJSON(r.body, j, error)) << r.body;
  return j;
}

// A release folder and a service that has every blob already and records the release POST.
fs::path serveRelease(FakeService& svc, const fs::path& root) {
  fs::path dir = root / "release";
  writeFile(dir / "Game.exe", "MZ");
  writeFile(dir / "web" / "index.html", "<html></html>");
  for (const char* content : {"MZ", "<html></html>"}) {
    svc.on("HEAD /game/blob/" + sha256Hex(content), [](const FakeRequest&) { return FakeReply{200, ""}; });
  }
  svc.on("POST /api/admin/release", [](const FakeRequest&) { return FakeReply{200, "{\"ok\":true}"}; });
  return dir;
}

std::string publishBody(const fs::path& dir) {
  net::Json j = net::Json::object();
  j["dir"] = dir.string();
  j["token"] = "owner-token";
  return net::encodeJSON(j).value();
}

// The release POST's manifest bytes: the body is {"manifest":<bytes>}.
std::string postedManifest(const FakeRequest& r) {
  const std::string head = "{\"manifest\":";
  EXPECT_EQ(r.body.rfind(head, 0), 0u);
  return r.body.substr(head.size(), r.body.size() - head.size() - 1);
}

std::optional<FakeRequest> releasePost(const FakeService& svc) {
  for (const auto& r : svc.requests())
    if (r.method == "POST" && r.target == "/api/admin/release") return r;
  return std::nullopt;
}

TEST(SigningKey, TheConsoleCreatesItOnceAndShowsOnlyThePublicKey) {
  LauncherFixture f("http://127.0.0.1:1");
  Publisher& p = f.launcher->publisher;
  net::Json s = replyJSON(p.apiSigningKey());
  EXPECT_EQ(s["present"], false);
  EXPECT_EQ(s["publicKey"], "");
  EXPECT_EQ(s["required"], false);

  auto created = p.apiCreateSigningKey();
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string publicKey = replyJSON(created)["publicKey"];
  EXPECT_EQ(publicKey.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  EXPECT_EQ(created.body.find("PRIVATE"), std::string::npos);

  const fs::path keyFile = f.root / "TAVU" / "release-key.pem";
  struct stat st;
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string privateKey = platform::readFile(keyFile).value();
  std::string derived, error;
  ASSERT_TRUE(ecdsa::publicKeyOf(privateKey, derived, error)) << error;
  EXPECT_TRUE(ecdsa::samePublicKey(derived, publicKey));

  // A key is never replaced: launchers built with its public key would refuse every later release.
  auto again = p.apiCreateSigningKey();
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "כבר יש מפתח חתימה\n");
  EXPECT_EQ(platform::readFile(keyFile).value(), privateKey);

  s = replyJSON(p.apiSigningKey());
  EXPECT_EQ(s["present"], true);
  EXPECT_TRUE(ecdsa::samePublicKey(s["publicKey"].get<std::string>(), publicKey));
  EXPECT_EQ(s["matches"], true);

  // The private key never reaches the log.
  std::string base64 = privateKey.substr(privateKey.find('\n') + 1, 40);
  for (const auto& entry : fs::directory_iterator(f.root / "TAVU")) {
    if (!entry.is_regular_file() || entry.path() == keyFile) continue;
    EXPECT_EQ(platform::readFile(entry.path()).value_or("").find(base64), std::string::npos) << entry.path();
  }

  // Both routes sit behind the guards: POST only, and a foreign origin is refused.
  auto request = [&](const std::string& method, const std::string& path, const std::string& origin) {
    net::Request r;
    r.method = method;
    r.target = r.path = path;
    r.headers = {{"Host", f.launcher->config.host()}, {"Origin", origin}, {"Content-Type", "application/json"}};
    r.body = "{}";
    return f.launcher->handle(r);
  };
  const std::string own = f.launcher->config.origin();
  EXPECT_EQ(request("GET", "/api/signing-key/create", own).status, 405);
  EXPECT_EQ(request("POST", "/api/signing-key/create", "http://evil.example").status, 403);
  EXPECT_EQ(request("POST", "/api/signing-key", "http://evil.example").status, 403);
  EXPECT_EQ(request("POST", "/api/signing-key", own).status, 200);
  EXPECT_EQ(request("POST", "/api/signing-key/create", own).status, 409);
}

TEST(SigningKey, APublishSignsTheExactManifestBytesItPosts) {
  std::string ownerPrivate, ownerPublic, otherPrivate, otherPublic, error;
  ASSERT_TRUE(ecdsa::generate(ownerPrivate, ownerPublic, error));
  ASSERT_TRUE(ecdsa::generate(otherPrivate, otherPublic, error));
  // The same key in SEC1 form ("EC PRIVATE KEY"); generate gives PKCS#8 here.
  std::string pkcs8, d, point;
  ASSERT_TRUE(der::pemDecode(ownerPrivate, "PRIVATE KEY", pkcs8));
  ASSERT_TRUE(der::readPrivateKey(pkcs8, d, point));
  const std::string ownerSec1 = der::pemEncode("EC PRIVATE KEY", der::privateKeyDer(d, point));

  struct Case {
    const char* name;
    std::string builtIn;           // the launcher's release key
    std::optional<std::string> keyFile;  // release-key.pem in the data folder
    int status;                    // of /api/publish
    bool signedWith;               // the release carries the owner's signature
  } cases[] = {
      {"no key anywhere: unsigned, as before", "", std::nullopt, 200, false},
      {"a key and no built-in key: signed", "", ownerPrivate, 200, true},
      {"the matching key", ownerPublic, ownerPrivate, 200, true},
      {"the matching key in SEC1 form", ownerPublic, ownerSec1, 200, true},
      {"required and missing", ownerPublic, std::nullopt, 400, false},
      {"required and another key", ownerPublic, otherPrivate, 400, false},
      {"required and a broken file", ownerPublic, std::string("-----BEGIN EC PRIVATE KEY-----\nAAAA\n"), 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url(), testing::fastTimings(), 47299, c.builtIn);
    fs::path dir = serveRelease(svc, f.root);
    if (c.keyFile) writeFile(f.root / "TAVU" / "release-key.pem", *c.keyFile);
    auto reply = f.launcher->publisher.apiPublish(post(publishBody(dir)));
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, "מפתח החתימה חסר או אינו תואם\n");
      EXPECT_TRUE(svc.requests().empty());  // nothing read, nothing sent
      continue;
    }
    Progress p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    auto release = releasePost(svc);
    ASSERT_TRUE(release);
    auto header = release->headers.find("x-release-signature");
    if (!c.signedWith) {
      EXPECT_EQ(header, release->headers.end());
      continue;
    }
    ASSERT_NE(header, release->headers.end());
    std::string signature;
    ASSERT_TRUE(der::base64Decode(header->second, signature));
    EXPECT_TRUE(ecdsa::verify(ownerPublic, postedManifest(*release), signature));
    EXPECT_EQ(reply.body.find("PRIVATE"), std::string::npos);
  }
}

// A folder identical to the current release is no new release, unless this launcher signs and the
// current release is unsigned: then the same files go out again, signed, so signed launchers take them.
TEST(SigningKey, AnUnsignedCurrentReleaseOfTheSameFilesIsPublishedAgainSigned) {
  std::string ownerPrivate, ownerPublic, error;
  ASSERT_TRUE(ecdsa::generate(ownerPrivate, ownerPublic, error));
  const std::string same = "{\"version\":\"v1\",\"files\":[{\"path\":\"Game.exe\",\"size\":2,\"sha256\":\"" +
                           sha256Hex("MZ") + "\"},{\"path\":\"web/index.html\",\"size\":13,\"sha256\":\"" +
                           sha256Hex("<html></html>") + "\"}],\"total\":15}";
  struct Case {
    const char* name;
    bool key;      // release-key.pem present
    int sigStatus;  // of GET /game/manifest.sig
    int posts;
    const char* note;
  } cases[] = {
      {"no key: nothing to publish", false, 404, 0, "אין שינויים מהגרסה הנוכחית"},
      {"a key, the current release signed: nothing to publish", true, 200, 0, "אין שינויים מהגרסה הנוכחית"},
      {"a key, the current release unsigned: published signed", true, 404, 1, "הגרסה פורסמה"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    LauncherFixture f(svc.url());
    fs::path dir = serveRelease(svc, f.root);
    if (c.key) writeFile(f.root / "TAVU" / "release-key.pem", ownerPrivate);
    svc.on("GET /game/manifest.json", [same](const FakeRequest&) { return FakeReply{200, same, "application/json"}; });
    svc.on("GET /game/manifest.sig", [s = c.sigStatus](const FakeRequest&) { return FakeReply{s, s == 200 ? "sig" : "{}"}; });
    ASSERT_EQ(f.launcher->publisher.apiPublish(post(publishBody(dir))).status, 200);
    Progress p = testing::waitForTask(f.launcher->status);
    ASSERT_EQ(p.state, "done") << p.error;
    EXPECT_EQ(p.note, c.note);
    EXPECT_EQ(svc.count("POST /api/admin/release"), c.posts);
    if (c.posts) { EXPECT_NE(releasePost(svc)->headers.count("x-release-signature"), 0u); }
  }
}

// A rollback republishes an older release's files as a new release, made and signed here: a new
// version, a publishing time after the current release's, and nothing uploaded.
TEST(Rollback, MakesAndSignsANewReleaseFromAnOlderOnesFiles) {
  std::string ownerPrivate, ownerPublic, error;
  ASSERT_TRUE(ecdsa::generate(ownerPrivate, ownerPublic, error));
  FakeService svc;
  LauncherFixture f(svc.url(), testing::fastTimings(), 47299, ownerPublic);
  writeFile(f.root / "TAVU" / "release-key.pem", ownerPrivate);
  const std::string game = sha256Hex("MZ old"), web = sha256Hex("<html>old</html>");
  const std::string old = "{\"version\":\"2026.12.01-1000-aaaaaa\",\"files\":[{\"path\":\"Game.exe\",\"size\":6,\"sha256\":\"" +
                          game + "\"},{\"path\":\"web/index.html\",\"size\":16,\"sha256\":\"" + web +
                          "\"}],\"total\":22,\"published\":1764583200}";
  const int64_t currentTime = int64_t(std::time(nullptr)) + 3600;  // the current release, an hour ahead
  svc.on("GET /api/admin/release-manifest", [old](const FakeRequest& r) {
    if (r.target != "/api/admin/release-manifest?id=7") return FakeReply{404, "{\"error\":\"הגרסה לא נמצאה\"}"};
    return FakeReply{200, "{\"manifest\":" + old + "}", "application/json"};
  });
  svc.on("GET /game/manifest.json", [currentTime](const FakeRequest&) {
    return FakeReply{200, "{\"version\":\"now\",\"files\":[],\"total\":0,\"published\":" + std::to_string(currentTime) + "}",
                     "application/json"};
  });
  svc.on("POST /api/admin/release", [](const FakeRequest&) { return FakeReply{200, "{\"ok\":true}"}; });

  auto reply = f.launcher->publisher.apiRollback(post("{\"id\":\"7\",\"token\":\"owner-token\"}"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto release = releasePost(svc);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->headers.at("authorization"), "Bearer owner-token");
  const std::string manifest = postedManifest(*release);
  net::Json m;
  ASSERT_TRUE(net::decodeJSON(manifest, m, error)) << manifest;
  EXPECT_EQ(m["files"].dump(), net::Json::parse(old)["files"].dump());
  EXPECT_EQ(m["total"], 22);
  EXPECT_EQ(m["published"], currentTime + 1);
  EXPECT_NE(m["version"], "2026.12.01-1000-aaaaaa");
  EXPECT_EQ(replyJSON(reply)["version"], m["version"]);
  std::string signature;
  ASSERT_TRUE(der::base64Decode(release->headers.at("x-release-signature"), signature));
  EXPECT_TRUE(ecdsa::verify(ownerPublic, manifest, signature));
  for (const auto& r : svc.requests()) {
    EXPECT_NE(r.method, "PUT") << "nothing is uploaded";
    if (r.target.rfind("/api/admin/release-manifest", 0) == 0) {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer owner-token");
    }
  }

  // The service's refusals reach the console with their status and text; bad requests go nowhere.
  auto missing = f.launcher->publisher.apiRollback(post("{\"id\":\"8\",\"token\":\"owner-token\"}"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"הגרסה לא נמצאה\"}\n");
  size_t seen = svc.requests().size();
  for (const char* body : {"{}", "{\"id\":\"7\"}", "{\"id\":\"x7\",\"token\":\"t\"}", "{\"id\":\"7\",\"token\":\"a\\nb\"}"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(f.launcher->publisher.apiRollback(post(body)).status, 400);
  }
  EXPECT_EQ(svc.requests().size(), seen);
}

// The launcher package's description is signed as a release's manifest is: with the owner's key, the
// PUT carries X-Release-Signature over the description's exact bytes as they are stored in the zip.
TEST(SigningKey, ALauncherPackagesDescriptionIsSignedWithTheOwnersKey) {
  std::string ownerPrivate, ownerPublic, otherPrivate, otherPublic, error;
  ASSERT_TRUE(ecdsa::generate(ownerPrivate, ownerPublic, error));
  ASSERT_TRUE(ecdsa::generate(otherPrivate, otherPublic, error));
  // Spacing and a member of its own: the bytes signed are the stored ones, not a re-encoding.
  const std::string description = "{ \"version\": \"3.1.4\",\n  \"launcher\": {\"path\": \"tavu-launcher.exe\", \"size\": 2, "
                                  "\"sha256\": \"" + sha256Hex("MZ") + "\"}, \"note\": \"by hand\" }\n";
  const std::string zip = testing::zipOf({{"tavu-launcher.exe", "MZ"}, {"launcher.json", description}});
  struct Case {
    const char* name;
    std::string builtIn;
    std::optional<std::string> keyFile;
    int status;
    bool signedWith;
  } cases[] = {
      {"no key anywhere: unsigned", "", std::nullopt, 200, false},
      {"a key and no built-in key: signed", "", ownerPrivate, 200, true},
      {"the matching key", ownerPublic, ownerPrivate, 200, true},
      {"required and missing", ownerPublic, std::nullopt, 400, false},
      {"required and another key", ownerPublic, otherPrivate, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    svc.on("PUT /api/admin/launcher", [](const FakeRequest&) { return FakeReply{200, "{\"ok\":true}"}; });
    LauncherFixture f(svc.url(), testing::fastTimings(), 47299, c.builtIn);
    writeFile(f.root / "package" / "TAVU-Launcher.zip", zip);
    if (c.keyFile) writeFile(f.root / "TAVU" / "release-key.pem", *c.keyFile);
    net::Json body = net::Json::object();
    body["file"] = (f.root / "package" / "TAVU-Launcher.zip").string();
    body["token"] = "tok";
    auto reply = f.launcher->publisher.apiPublishLauncher(post(net::encodeJSON(body).value()));
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, "מפתח החתימה חסר או אינו תואם\n");
      EXPECT_TRUE(svc.requests().empty());
      continue;
    }
    EXPECT_EQ(replyJSON(reply)["version"], "3.1.4");
    const std::vector<FakeRequest> requests = svc.requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& put = requests[0];
    EXPECT_EQ(put.bodySha256, sha256Hex(zip));  // the zip itself, unchanged
    auto header = put.headers.find("x-release-signature");
    if (!c.signedWith) {
      EXPECT_EQ(header, put.headers.end());
      continue;
    }
    ASSERT_NE(header, put.headers.end());
    std::string signature;
    ASSERT_TRUE(der::base64Decode(header->second, signature));
    EXPECT_TRUE(ecdsa::verify(ownerPublic, description, signature));
    EXPECT_FALSE(ecdsa::verify(ownerPublic, description.substr(0, description.size() - 1), signature));
  }
}

}  // namespace
}  // namespace tavu::publish
