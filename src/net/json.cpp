/*
 * Writes Json values as text for replies and reads typed fields out of parsed text. Writing runs
 * from writeJSON() through encodeJSON() to the recursive append(), where a single unwritable value
 * fails the whole document. Reading starts with decodeJSON(); each readField() overload then finds
 * its key through member() and sets the field, leaves it alone, or gives an error that names the
 * field and both types. No state is kept between calls.
 */
#include "net/json.h"

#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace tavu::net {

namespace {

// Appends the shortest text that reads back as the same double. JSON has no form for NaN or
// infinity, so those give false and add nothing.
bool appendNumber(std::string& out, double f) {
  if (!std::isfinite(f)) return false;
  char buf[64];
  double a = std::fabs(f);
  // Plain digits from 1e-6 up to, but not including, 1e21; an exponent outside that range. Zero is
  // excluded because it lies below 1e-6 and would come out as "0e+00".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" is written "1e-7"; positive exponents keep their two digits ("1e+21").
    size_t n = s.size();
    // Only a two-digit exponent with a leading zero matches: "1e-10" has '1' at that place, and
    // "1e-100" has no 'e' four characters from the end, so both stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

// Recurses into arrays and objects. On false, `out` is left with the text written so far, so the
// caller has to discard it.
bool append(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return true;
    // Kept apart from the signed case because values above the int64 range would turn negative
    // there.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return true;
    case Json::value_t::number_float:
      return appendNumber(out, v.get<double>());
    case Json::value_t::string:
      appendJSONString(out, v.get_ref<const std::string&>());
      return true;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!append(out, e)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        appendJSONString(out, it.key());
        out.push_back(':');
        if (!append(out, it.value())) return false;
      }
      out.push_back('}');
      return true;
    }
    default:
      return false;  // binary values and discarded parses are never written
  }
}

// Names the value's kind for typeError(); integers, unsigned values and floats all fall to
// "number".
const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

std::optional<std::string> encodeJSON(const Json& value) {
  std::string out;
  // The partial text is dropped here, so callers get a complete document or nothing.
  if (!append(out, value)) return std::nullopt;
  return out;
}

Response writeJSON(const Json& value) {
  Response r;
  r.status = 200;
  r.set("Content-Type", "application/json");
  r.set("Cache-Control", "no-store");
  if (auto text = encodeJSON(value)) {
    r.body = std::move(*text);
    r.body.push_back('\n');
  }
  return r;
}

bool decodeJSON(std::string_view text, Json& out, std::string& error) {
  // A stream read parses one value and leaves the rest of the text unread.
  std::istringstream in{std::string(text)};
  try {
    out = Json();
    in >> out;
    return true;
  } catch (const Json::exception& e) {
    error = decodeFailure(e);
    return false;
  }
}

std::string decodeFailure(const Json::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at ..." reads better without its tag.
  if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what.erase(0, p + 2);
  return "invalid JSON: " + what;
}

// Finds a member by name, an exact match winning over one that differs only in case, wherever each
// stands. Among several inexact matches the last one visited counts. The pointer leads into
// `object`, so it is good only while that object lives unchanged; anything but an object gives
// null.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) exact = &it.value();
    else if (equalsIgnoreCase(it.key(), key)) folded = &it.value();
  }
  return exact ? exact : folded;
}

std::string typeError(const Json& value, std::string_view field, std::string_view want) {
  return std::string("json: cannot read ") + typeName(value) + " into field \"" + std::string(field) +
         "\" of type " + std::string(want);
}

// A missing or null member counts as success and leaves `field` as it was, so a default set by the
// caller survives. The other overloads do the same.
bool readField(const Json& object, std::string_view key, std::string& field, std::string& error) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) {
    error = typeError(*v, key, "string");
    return false;
  }
  field = v->get<std::string>();
  return true;
}

bool readField(const Json& object, std::string_view key, int64_t& field, std::string& error) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return true;
  // Non-negative numbers are read as unsigned (is_number_integer() is true for them too): one above the
  // int64 range must not wrap into a negative value.
  if (v->is_number_unsigned()) {
    // 9223372036854775807 is accepted; one more falls through to the type error below, as do
    // strings and floats such as 1.0.
    if (v->get<uint64_t>() <= uint64_t(INT64_MAX)) {
      field = int64_t(v->get<uint64_t>());
      return true;
    }
  } else if (v->is_number_integer()) {
    field = v->get<int64_t>();
    return true;
  }
  error = typeError(*v, key, "int64");
  return false;
}

bool readField(const Json& object, std::string_view key, bool& field, std::string& error) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return true;
  // Nothing is converted: 0, 1 and "true" are refused.
  if (!v->is_boolean()) {
    error = typeError(*v, key, "bool");
    return false;
  }
  field = v->get<bool>();
  return true;
}

}  // namespace tavu::net
