#include "publish/api.h"

#include <cstdio>
#include <utility>

#include "core/state.h"
#include "core/texts.h"
#include "net/json.h"
#include "platform/folders.h"
#include "platform/pickers.h"
#include "platform/walk.h"
#include "publish/package_file.h"
#include "publish/release.h"
#include "publish/service_reply.h"
#include "publish/signing_key.h"

namespace tavu::publish {

namespace fs = std::filesystem;

namespace {

// Decodes a request body into named text fields. Gives false when the body is not a JSON object (null
// leaves every field empty) or a field has the wrong type.
bool decodeFields(const std::string& body, std::initializer_list<std::pair<const char*, std::string*>> fields) {
  net::Json j;
  std::string error;
  if (!net::decodeJSON(body, j, error)) return false;
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  for (const auto& [key, field] : fields)
    if (!net::readField(j, key, *field, error)) return false;
  return true;
}

// A token goes into a request header: line breaks and other control characters would let it add
// headers of its own.
bool headerSafe(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string trimSpace(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// True when the file is a regular file of at least two bytes that begins with "PK"; sets its size.
bool looksLikeZip(const fs::path& file, int64_t& size) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);  // fails for folders and anything else that is not a regular file
  if (ec || n < 2) return false;
  std::FILE* f = platform::openFile(file, "rb");
  if (!f) return false;
  char head[2];
  bool pk = std::fread(head, 1, 2, f) == 2 && head[0] == 'P' && head[1] == 'K';
  std::fclose(f);
  size = int64_t(n);
  return pk;
}

}  // namespace

net::Response apiPick(const net::Request& request) {
  // A body that does not decode (not JSON, cut at the limit, empty) gives an empty kind: the folder.
  std::string kind;
  if (!decodeFields(request.body, {{"kind", &kind}})) kind.clear();
  std::string out = platform::showPicker(kind == "file" ? platform::PickKind::zipFile : platform::PickKind::folder,
                                        texts::kPickFolderTitle);
  net::Json reply = net::Json::object();
  reply["path"] = trimSpace(out);
  return net::writeJSON(reply);
}

net::Response Publisher::apiPublish(const net::Request& request) {
  std::string dirText, token;
  if (!decodeFields(request.body, {{"dir", &dirText}, {"token", &token}}) || dirText.empty() || token.empty() ||
      !headerSafe(token))
    return net::textError(400, "bad request");
  const fs::path dir = platform::pathFromText(dirText);
  if (!isReleaseFolder(dir)) return net::textError(400, texts::kNotReleaseFolder);
  std::string signingKey;
  if (Error e = signingKeyFor(c_.config, signingKey); !e.ok()) {
    c_.log.write("publish: refused: " + e.technical());
    return net::textError(400, texts::kSigningKey);
  }

  bool busy = c_.status.update([](Progress& p) {
    if (isBusy(p)) return true;
    Progress fresh;
    fresh.checked = p.checked;
    fresh.state = state::kPublishing;
    p = std::move(fresh);
    return false;
  });
  if (busy) return net::textError(409, "busy");

  c_.log.write("publish: start from " + platform::pathText(dir));
  // The reply shows the publish as it starts: taken before the task can move its figures.
  net::Response reply = stateReply(c_.config, c_.status);
  c_.tasks.spawn([c = c_, dir, token] {
    bool posted = false;
    Error error = publish(c, dir, token, &posted);
    Progress end = c.status.snapshot();
    c.log.write(error.ok() ? "publish: done, " + std::to_string(end.total) + " bytes"
                           : "publish: failed: " + error.technical());
    c.status.update([&](Progress& p) {
      if (error.ok()) {
        p.state = state::kDone;
        p.note = posted ? texts::kPublished : texts::kNoChanges;
      } else {
        p.state = state::kError;
        p.error = texts::publishFailed(error);
        p.errorKind = texts::reachKind(error);
      }
    });
  });
  return reply;
}

net::Response Publisher::apiPublishLauncher(const net::Request& request) {
  std::string fileText, token;
  if (!decodeFields(request.body, {{"file", &fileText}, {"token", &token}}) || fileText.empty() || !headerSafe(token))
    return net::textError(400, "bad request");
  const fs::path file = platform::pathFromText(fileText);
  int64_t size = 0;
  if (!looksLikeZip(file, size)) return net::textError(400, texts::kNeedZip);

  // The package's description, read out of the zip as it is stored: its exact bytes are what the
  // signature covers and what installed launchers are offered.
  std::string description;
  switch (readStoredEntry(file, kPackageDescription, kPackageDescriptionLimit, description)) {
    case StoredEntry::ok: break;
    case StoredEntry::notZip: return net::textError(400, texts::kNeedZip);
    case StoredEntry::missing: return net::textError(400, texts::kNoPackageDescription);
    case StoredEntry::compressed: return net::textError(400, texts::kPackageDescriptionCompressed);
    case StoredEntry::tooLarge: return net::textError(400, texts::kPackageDescriptionTooLarge);
  }
  std::string version;
  {
    net::Json j;
    std::string error;
    if (net::decodeJSON(description, j, error) && j.is_object()) net::readField(j, "version", version, error);
    // Only digits and dots go on to the log and the page (the service refuses any other version).
    if (version.size() > 32 || version.find_first_not_of("0123456789.") != std::string::npos) version.clear();
  }
  std::string signingKey;
  if (Error e = signingKeyFor(c_.config, signingKey); !e.ok()) {
    c_.log.write("launcher package: refused: " + e.technical());
    return net::textError(400, texts::kSigningKey);
  }

  // Sent from the file in pieces, never held whole in memory.
  platform::HttpRequest put;
  put.method = "PUT";
  put.url = c_.config.serviceUrl + "/api/admin/launcher";
  put.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/zip"}};
  if (!signingKey.empty()) {
    std::string signature;
    if (Error e = signRelease(signingKey, description, signature); !e.ok()) {
      c_.log.write("launcher package: refused: " + e.technical());
      return net::textError(400, texts::kSigningKey);
    }
    put.headers.push_back({"X-Release-Signature", signature});
  }
  put.bodyFile = file;
  put.bodySize = size;
  put.timeout = c_.config.timings.publishRequestLimit;
  ServiceReply reply;
  if (Error e = sendForReply(c_.http, put, reply); !e.ok()) {
    c_.log.write("launcher package: failed: " + e.technical());
    return net::textError(502, e.detail());
  }
  c_.log.write("launcher package: " + std::to_string(size) + " bytes, version " + version +
               (signingKey.empty() ? ", unsigned" : ", signed") + ", service answered " + std::to_string(reply.status));
  // A status outside HTTP's range (a hostile or broken service) is passed on as 502.
  if (reply.status < 100 || reply.status > 599) return net::textError(502, reply.text);
  if (reply.status != 200) return net::textError(reply.status, reply.text);
  net::Json ok = net::Json::object();
  ok["ok"] = true;
  ok["size"] = size;
  ok["version"] = version;
  return net::writeJSON(ok);
}

net::Response Publisher::apiRollback(const net::Request& request) {
  std::string id, token;
  if (!decodeFields(request.body, {{"id", &id}, {"token", &token}}) || id.empty() || id.size() > 18 ||
      id.find_first_not_of("0123456789") != std::string::npos || token.empty() || !headerSafe(token))
    return net::textError(400, "bad request");
  std::string version;
  ServiceReply refusal;
  Error e = rollback(c_, id, token, version, refusal);
  if (!e.ok()) {
    c_.log.write("rollback: failed: " + e.technical());
    if (refusal.status >= 100 && refusal.status <= 599) return net::textError(refusal.status, refusal.text);
    if (refusal.status != 0) return net::textError(502, refusal.text);
    if (e.kind() == ErrorKind::signingKey) return net::textError(400, texts::kSigningKey);
    return net::textError(502, e.detail());
  }
  c_.log.write("rollback: release " + id + " published again as " + version);
  net::Json ok = net::Json::object();
  ok["ok"] = true;
  ok["version"] = version;
  return net::writeJSON(ok);
}

net::Response Publisher::apiSigningKey() {
  SigningKeyStatus s = signingKeyStatus(c_.config);
  net::Json reply = net::Json::object();
  reply["present"] = s.present;
  reply["publicKey"] = s.publicKey;
  reply["required"] = s.required;
  reply["matches"] = s.matches;
  return net::writeJSON(reply);
}

net::Response Publisher::apiCreateSigningKey() {
  std::string publicKey, error;
  bool exists = false;
  if (!createSigningKey(c_.config, publicKey, exists, error)) {
    if (exists) return net::textError(409, texts::kKeyExists);
    c_.log.write("signing key: not created: " + error);
    return net::textError(500, error);
  }
  c_.log.write("signing key: created");
  net::Json reply = net::Json::object();
  reply["publicKey"] = publicKey;
  return net::writeJSON(reply);
}

}  // namespace tavu::publish
