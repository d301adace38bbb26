#include "manifest.h"

#include <nlohmann/json.hpp>
#include <functional>
#include <unordered_map>

#include "crypto.h"
#include "messages.h"
#include "json_int.h"
#include "text.h"

namespace tavu::svc {

namespace {

constexpr std::size_t kPathLimit = 1024;  // bytes of a whole path

const char* const kBadList = "רשימת הקבצים לא תקינה";

// Reads a release manifest from its JSON text token by token, as the launcher reads manifests: each file
// entry is checked and kept as a FileEntry as soon as it has been read, and every other value is passed
// over without being built, so the memory a body takes is its entries and never a tree of JSON values
// (a hostile body of 8 MiB nested a million deep, or a large member nobody reads, costs nothing).
// `wrapped`: the text is a release post, {"manifest": {...}}; otherwise the manifest itself.
class ReleaseReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  ReleaseReader(bool wrapped, std::size_t sizeHint)
      : wrapped_(wrapped), members_(wrapped ? 2 : 1), sizeHint_(sizeHint) {}

  // Set when the text is not JSON, holds a zero character, or (wrapped) is not an object with a
  // "manifest" member; the post is then a bad request.
  bool malformed = false;

  // The outcome once the text has been read: false with the refusal's text.
  bool finish(Manifest* out, std::string* error) {
    auto bad = [&](std::string text) {
      *error = std::move(text);
      return false;
    };
    if (!found_ || !manifestIsObject_) return bad(kBadList);
    if (!haveVersion_ || unsafeVersion(version_)) return bad(msg::kBadVersion);
    if (!haveFiles_) return bad(kBadList);
    if (!filesError_.empty()) return bad(filesError_);
    if (!haveTotal_ || total_ != sum_) return bad("הגודל הכולל ברשימת הקבצים שגוי");
    // The publisher's time (UTC seconds), when it wrote one: a positive integer.
    if (havePublished_ && published_ <= 0) return bad("זמן הפרסום ברשימת הקבצים לא תקין");
    out->version = std::move(version_);
    out->published = havePublished_ ? published_ : 0;
    out->files = std::move(files_);
    out->filesNull = false;
    out->total = sum_;
    return true;
  }

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    number_ = v;
    return scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::Other);
    number_ = static_cast<std::int64_t>(v);
    return scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    if (v.find('\0') != std::string::npos) return zero();
    text_ = &v;
    return scalar(Kind::String);
  }
  bool key(string_t& k) override {
    if (k.find('\0') != std::string::npos) return zero();
    if (depth_ == 1 && wrapped_) topKey_ = k;
    if (depth_ == members_ && inManifest_) memberKey_ = k;
    if (depth_ == members_ + 2 && inEntry_) entryKey_ = k;
    return true;
  }
  bool start_object(std::size_t) override {
    open(Kind::Object);
    depth_++;
    return true;
  }
  bool start_array(std::size_t) override {
    open(Kind::Array);
    depth_++;
    return true;
  }
  bool end_object() override {
    depth_--;
    if (inEntry_ && depth_ == members_ + 1) {
      inEntry_ = false;
      endEntry();
    } else if (inManifest_ && depth_ == members_ - 1) {
      inManifest_ = false;
    }
    return true;
  }
  bool end_array() override {
    depth_--;
    if (inFiles_ && depth_ == members_) inFiles_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    malformed = true;
    return false;
  }

 private:
  enum class Kind { Null, Integer, String, Object, Array, Other };

  bool zero() {
    malformed = true;
    return false;
  }

  // A value that is not a container.
  bool scalar(Kind kind) {
    open(kind);
    return true;
  }

  // A value begins at the current depth (a container's own start included): what it is for, by its place.
  void open(Kind kind) {
    if (depth_ == 0) {
      if (kind != Kind::Object) {
        if (wrapped_) malformed = true;
        found_ = true;  // a bare manifest that is not an object: refused as a bad list
        return;
      }
      if (!wrapped_) beginManifest(kind);
      return;
    }
    if (wrapped_ && depth_ == 1) {
      if (topKey_ == "manifest") beginManifest(kind);
      return;
    }
    if (inManifest_ && depth_ == members_) {
      if (memberKey_ == "version") {
        haveVersion_ = kind == Kind::String && !text_->empty();
        if (haveVersion_) version_ = std::move(*text_);
      } else if (memberKey_ == "files") {
        haveFiles_ = kind == Kind::Array || kind == Kind::Null;
        files_.clear();
        folded_.clear();
        filesError_.clear();
        sum_ = 0;
        inFiles_ = kind == Kind::Array;
        // An entry takes some 130 bytes of text: room for them all at once, so the list is not copied
        // as it grows.
        if (inFiles_ && files_.capacity() == 0) files_.reserve(sizeHint_ / 128);
      } else if (memberKey_ == "total") {
        haveTotal_ = kind == Kind::Integer;
        total_ = number_;
      } else if (memberKey_ == "published") {
        havePublished_ = true;
        published_ = kind == Kind::Integer ? number_ : 0;
      }
      return;
    }
    if (inFiles_ && depth_ == members_ + 1) {
      if (kind != Kind::Object) {
        fail(kBadList);
        return;
      }
      inEntry_ = true;
      entry_ = FileEntry{};
      havePath_ = haveSize_ = haveSha_ = haveChunks_ = chunksOk_ = false;
      return;
    }
    if (inEntry_ && depth_ == members_ + 2) {
      if (entryKey_ == "path") {
        havePath_ = kind == Kind::String;
        if (havePath_) entry_.path = std::move(*text_);
      } else if (entryKey_ == "size") {
        haveSize_ = kind == Kind::Integer;
        entry_.size = number_;
      } else if (entryKey_ == "sha256") {
        haveSha_ = kind == Kind::String;
        if (haveSha_) entry_.sha256 = std::move(*text_);
      } else if (entryKey_ == "chunks") {
        // Optional: the hash of the file's chunk list; when present, a SHA-256 text and nothing else.
        haveChunks_ = true;
        chunksOk_ = kind == Kind::String && isSha256Hex(*text_);
        entry_.chunks = chunksOk_ ? std::move(*text_) : std::string();
      }
    }
  }

  void beginManifest(Kind kind) {
    // A later "manifest" member replaces an earlier one, as it would in a decoded object.
    found_ = true;
    manifestIsObject_ = kind == Kind::Object;
    inManifest_ = manifestIsObject_;
    haveVersion_ = haveFiles_ = haveTotal_ = havePublished_ = false;
    version_.clear();
    files_.clear();
    folded_.clear();
    filesError_.clear();
    sum_ = 0;
  }

  void fail(std::string text) {
    if (filesError_.empty()) filesError_ = std::move(text);
  }

  // The checks of one entry, in the order a reader of the list meets them; the first failure of the
  // list is the one reported.
  void endEntry() {
    if (!filesError_.empty()) return;
    if (!havePath_ || !haveSize_ || !haveSha_) return fail(kBadList);
    FileEntry& e = entry_;
    if (e.path.size() > kPathLimit || tavu::unsafePath(e.path)) return fail("קובץ לא חוקי ברשימת הקבצים: " + e.path);
    if (tavu::reservedPath(e.path)) return fail(msg::kReservedPath + e.path);
    if (e.size < 0) return fail("גודל שגוי ברשימת הקבצים: " + e.path);
    if (!isSha256Hex(e.sha256)) return fail("גיבוב שגוי ברשימת הקבצים: " + e.path);
    if (haveChunks_ && !chunksOk_) return fail(msg::kBadChunksMember + e.path);
    // Windows file systems ignore letter case: "Data/a" and "data/A", or "É" and "é", are one file there.
    // Only a hash of each folded path is kept; paths whose hashes meet are compared in full.
    std::string folded = tavu::foldCase(e.path);
    auto [first, last] = folded_.equal_range(std::hash<std::string>{}(folded));
    for (auto it = first; it != last; ++it)
      if (tavu::foldCase(files_[it->second].path) == folded)
        return fail("קובץ מופיע פעמיים ברשימת הקבצים: " + e.path);
    folded_.emplace(std::hash<std::string>{}(folded), files_.size());
    if (sum_ > INT64_MAX - e.size) return fail("גודל שגוי ברשימת הקבצים: " + e.path);
    sum_ += e.size;
    files_.push_back(std::move(e));
  }

  const bool wrapped_;
  const int members_;  // the depth of the manifest's members
  const std::size_t sizeHint_;  // bytes of the text
  int depth_ = 0;
  std::string topKey_, memberKey_, entryKey_;
  std::string* text_ = nullptr;  // the string value being read
  std::int64_t number_ = 0;      // the integer value being read

  bool found_ = false, manifestIsObject_ = false, inManifest_ = false, inFiles_ = false, inEntry_ = false;
  bool haveVersion_ = false, haveFiles_ = false, haveTotal_ = false, havePublished_ = false;
  bool havePath_ = false, haveSize_ = false, haveSha_ = false, haveChunks_ = false, chunksOk_ = false;
  std::string version_;
  std::int64_t total_ = 0, sum_ = 0, published_ = 0;
  FileEntry entry_;
  std::vector<FileEntry> files_;
  std::unordered_multimap<std::size_t, std::size_t> folded_;  // hash of a folded path -> its entry
  std::string filesError_;
};

}  // namespace

ReleaseRead readReleaseText(std::string_view text, bool wrapped, Manifest* out, std::string* error) {
  ReleaseReader reader(wrapped, text.size());
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || reader.malformed) return ReleaseRead::Malformed;
  Manifest m;
  if (!reader.finish(&m, error)) return ReleaseRead::Refused;
  *out = std::move(m);
  return ReleaseRead::Ok;
}

bool readManifest(const nlohmann::json& j, Manifest* out, std::string* error) {
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  switch (readReleaseText(text, false, out, error)) {
    case ReleaseRead::Ok: return true;
    case ReleaseRead::Refused: return false;
    case ReleaseRead::Malformed: break;
  }
  *error = kBadList;
  return false;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value that starts at `i` (valid JSON assumed): strings with their escapes,
// objects and arrays by their nesting, anything else up to the next delimiter.
size_t valueEnd(std::string_view s, size_t i) {
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') depth++;
    else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing object: a scalar ends here
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || isSpace(c))) return i;
  }
  return i;
}

}  // namespace

bool memberText(std::string_view s, std::string_view key, std::string_view* out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && isSpace(s[i])) i++;
  };
  skip();
  if (i >= s.size() || s[i] != '{') return false;
  i++;
  bool found = false;
  for (;;) {
    skip();
    if (i >= s.size() || s[i] == '}') break;
    size_t keyEnd = valueEnd(s, i);
    std::string_view name = s.substr(i, keyEnd - i);  // with its quotes, escapes as sent
    i = keyEnd;
    skip();
    if (i >= s.size() || s[i] != ':') return false;
    i++;
    skip();
    size_t end = valueEnd(s, i);
    if (name.size() == key.size() + 2 && name.substr(1, key.size()) == key) {
      if (found) return false;
      found = true;
      *out = s.substr(i, end - i);
    }
    i = end;
    skip();
    if (i < s.size() && s[i] == ',') i++;
  }
  return found;
}

}  // namespace tavu::svc
