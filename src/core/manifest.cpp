#include "core/manifest.h"

#include <vector>

#include "common/sha256.h"
#include "net/json.h"
#include "platform/files.h"

namespace tavu {

using net::Json;

namespace {

// One file entry of the manifest, read from its own small value.
bool readEntry(const Json& e, FileEntry& f, std::string& error) {
  if (e.is_null()) return true;
  if (!e.is_object()) {
    error = net::typeError(e, "files", "object");
    return false;
  }
  return net::readField(e, "path", f.path, error) && net::readField(e, "size", f.size, error) &&
         net::readField(e, "sha256", f.sha256, error) && readChunksMember(e, f.chunks, error);
}

// The entries of one "files" array as they were read, up to the first that failed.
struct FileList {
  std::vector<FileEntry> entries;
  std::string error;  // the first entry's failure; empty when every entry read
};

}  // namespace

bool readChunksMember(const net::Json& entry, std::string& chunks, std::string& error) {
  if (!net::readField(entry, "chunks", chunks, error)) return false;
  const net::Json* v = net::member(entry, "chunks");
  if (v && v->is_string() && !isSha256Hex(chunks)) {
    error = "json: field \"chunks\" is not a SHA-256 in lowercase hexadecimal";
    return false;
  }
  return true;
}

bool parseManifest(std::string_view text, Manifest& out, std::string& error) {
  out = Manifest{};
  // The entries of every "files" array are read one by one as the decoder meets them, and dropped from
  // the document: a release of many files never exists as one tree of JSON values, which would take
  // several times the text's size. Each such array is left in the document as a one-number marker, so the
  // usual member rules (exact key first, a later duplicate wins) choose among them afterwards.
  std::vector<FileList> lists;
  bool topIsObject = false;
  bool inList = false;
  std::string key;  // the current member of the top-level object
  Json::parser_callback_t take = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (depth == 0 && event == E::object_start) topIsObject = true;
    if (!topIsObject) return true;
    if (depth == 1) {
      if (event == E::key) key = parsed.get<std::string>();
      if (event == E::array_start && net::equalsIgnoreCase(key, "files")) {
        lists.emplace_back();
        inList = true;
      }
      if (event == E::array_end && inList) {
        parsed = Json::array({lists.size() - 1});
        inList = false;
      }
      return true;
    }
    if (depth == 2 && inList && (event == E::value || event == E::object_end || event == E::array_end)) {
      FileList& list = lists.back();
      if (list.error.empty()) {
        FileEntry f;
        if (readEntry(parsed, f, list.error)) list.entries.push_back(std::move(f));
      }
      return false;
    }
    return true;
  };

  Json j;
  {
    // One value is decoded from the start of the text; whatever follows it is ignored.
    nlohmann::detail::json_sax_dom_callback_parser<Json> sax(j, take, true);
    try {
      Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, false);
    } catch (const Json::exception& e) {
      error = net::decodeFailure(e);
      return false;
    }
  }
  if (j.is_null()) return true;
  if (!j.is_object()) {
    error = net::typeError(j, "manifest", "object");
    return false;
  }
  if (!net::readField(j, "version", out.version, error)) return false;
  if (!net::readField(j, "total", out.total, error)) return false;
  if (!net::readField(j, "published", out.published, error)) return false;
  const Json* files = net::member(j, "files");
  if (!files || files->is_null()) return true;
  if (!files->is_array()) {
    error = net::typeError(*files, "files", "array");
    return false;
  }
  FileList& list = lists.at(files->at(0).get<size_t>());
  out.filesNull = false;
  if (!list.error.empty()) {
    error = list.error;
    return false;
  }
  out.files = std::move(list.entries);
  return true;
}

std::optional<Manifest> localManifest(const std::filesystem::path& installDir) {
  auto text = platform::readFile(installDir / kLocalManifestName);
  if (!text) return std::nullopt;
  Manifest m;
  std::string error;
  if (!parseManifest(*text, m, error)) return std::nullopt;
  return m;
}

}  // namespace tavu
