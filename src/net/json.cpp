#include "net/json.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace tavu::net {

namespace {

// Decodes one UTF-8 sequence at s[i]. Gives the code point and its length, or -1 and length 1 for a byte
// that does not start a valid, shortest-form sequence of a scalar value.
int32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return c;
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return -1;
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return -1;
    int32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return -1;
    len = 3;
    return r;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return -1;
    int32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return -1;
    len = 4;
    return r;
  }
  return -1;
}

bool appendNumber(std::string& out, double f) {
  if (!std::isfinite(f)) return false;
  char buf[64];
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" is written "1e-7"; positive exponents keep their two digits ("1e+21").
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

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

void appendJSONString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(char(c));
          }
      }
      i++;
      continue;
    }
    size_t len;
    int32_t r = decodeRune(s, i, len);
    if (r < 0) out += "\\ufffd";
    else if (r == 0x2028) out += "\\u2028";
    else if (r == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, len));
    i += len;
  }
  out.push_back('"');
}

std::optional<std::string> encodeJSON(const Json& value) {
  std::string out;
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
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." reads better without its tag.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos)
      what.erase(0, p + 2);
    error = "invalid JSON: " + what;
    return false;
  }
}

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
  if (!v->is_boolean()) {
    error = typeError(*v, key, "bool");
    return false;
  }
  field = v->get<bool>();
  return true;
}

}  // namespace tavu::net
