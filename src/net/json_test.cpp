/*
 * Pins the exact text that encodeJSON and writeJSON produce and the rules by which decodeJSON and
 * readField fill a record. The write tests compare whole strings, so a change of escaping, number
 * form or member order fails them. The read tests go in two steps, decoding the text into a Json
 * and then reading fields from it, with a start value in the field that shows whether it was
 * touched.
 */
#include "net/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavu::net {
namespace {

// The C++ type of `value` picks what is tested: 3.0 is held as a floating-point number,
// int64_t(-42) as a signed integer.
struct WriteCase {
  const char* name;
  Json value;
  std::string text;
};

// The control-character row gives its length, 3, because its first byte is NUL: a plain literal
// would end there and give an empty string. Invalid UTF-8 yields one replacement per byte, not per
// sequence: E2 82 gives two, ED A0 80 three.
TEST(WriteJSON, Texts) {
  const WriteCase cases[] = {
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line and paragraph separators", "x\xE2\x80\xA8y\xE2\x80\xA9z", R"("x\u2028y\u2029z")"},
      {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and slash pass", "\x7f/", "\"\x7f/\""},
      {"Hebrew passes", "התחברת", "\"התחברת\""},
      {"four-byte sequence passes", "\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"byte 0xff", "\xff", R"("\ufffd")"},
      {"truncated sequence: one per byte", "a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate half", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    auto text = encodeJSON(c.value);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// Rows sit on both sides of each switch of notation: 1e20 is written out and 1e21 is not. The
// integer maxima lie beyond 2^53, so passing them through a double would change their last digits.
TEST(WriteJSON, Numbers) {
  const WriteCase cases[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"one and a half", 1.5, "1.5"},
      {"tenth", 0.1, "0.1"},
      {"1e20 stays fixed", 1e20, "100000000000000000000"},
      {"1e21 takes an exponent", 1e21, "1e+21"},
      {"1e-6 stays fixed", 0.000001, "0.000001"},
      {"1e-7 takes a short exponent", 1e-7, "1e-7"},
      {"negative small", -1.25e-8, "-1.25e-8"},
      {"largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"smallest", std::numeric_limits<double>::denorm_min(), "5e-324"},
      {"speed as it comes", 1234567.891, "1234567.891"},
      {"integral double", 3.0, "3"},
      {"signed integer", int64_t(-42), "-42"},
      {"int64 max", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {"uint64 max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto text = encodeJSON(c.value);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// zeta is added before alpha to tell insertion order from sorted order, and the last key shows
// that member names are escaped too.
TEST(WriteJSON, CompactStructureInInsertionOrder) {
  Json j = Json::object();
  j["zeta"] = nullptr;
  j["alpha"] = Json::array({true, false, Json::array(), Json::object()});
  j["<k>"] = Json::object({{"n", 1}});
  EXPECT_EQ(*encodeJSON(j), R"({"zeta":null,"alpha":[true,false,[],{}],"\u003ck\u003e":{"n":1}})");
}

TEST(WriteJSON, ReplyHeadersAndTrailingLineFeed) {
  Json j = Json::object();
  j["a"] = "&";
  Response r = writeJSON(j);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Type"), "application/json");
  EXPECT_EQ(r.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.content(), "{\"a\":\"\\u0026\"}\n");
}

// The bad number sits inside an object, so one such member voids the whole text. The body then
// lacks even the line feed, but the content type is still set.
TEST(WriteJSON, UnencodableValueWritesNothing) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Json j = Json::object();
    j["speed"] = bad;
    EXPECT_FALSE(encodeJSON(j).has_value());
    Response r = writeJSON(j);
    EXPECT_EQ(r.content(), "");
    EXPECT_EQ(r.get("Content-Type"), "application/json");
  }
}

// The answer record of the sign-in, read the way handlers read records.
struct Answer {
  std::string token = "unset";
  std::string error = "unset";
};

struct ReadCase {
  const char* name;
  std::string text;
  bool decodes;
  bool fills;  // when it decodes: the record fills without a type error
  // Compared only when `decodes` and `fills` are both true; the empty strings in failing rows are
  // fillers.
  std::string token, error;
};

TEST(ReadJSON, RecordRules) {
  const ReadCase cases[] = {
      {"plain", R"({"token":"t","error":"e"})", true, true, "t", "e"},
      {"rest after the first value is ignored", R"({"token":"t"} trailing words)", true, true, "t", "unset"},
      {"second value is ignored", R"({"token":"a"}{"token":"b"})", true, true, "a", "unset"},
      {"unknown members are ignored", R"({"x":[1,{"y":2}],"token":"t"})", true, true, "t", "unset"},
      {"keys match without regard to case", R"({"TOKEN":"T","Error":"E"})", true, true, "T", "E"},
      {"an exact key beats a folded one", R"({"Token":"folded","token":"exact"})", true, true, "exact", "unset"},
      {"null member keeps the field", R"({"token":null,"error":"e"})", true, true, "unset", "e"},
      {"null value", "null", true, true, "unset", "unset"},
      {"leading white space", " \n\t{\"token\":\"t\"}", true, true, "t", "unset"},
      {"number into a text field", R"({"token":5})", true, false, "", ""},
      {"bool into a text field", R"({"error":true})", true, false, "", ""},
      {"object into a text field", R"({"token":{}})", true, false, "", ""},
      {"truncated", R"({"token":"abc)", false, false, "", ""},
      {"cut after a member", R"({"token":"abc",)", false, false, "", ""},
      {"empty", "", false, false, "", ""},
      {"white space only", "   ", false, false, "", ""},
      {"not JSON", "token=abc", false, false, "", ""},
  };
  for (const auto& c : cases) {
    Json j;
    std::string reason;
    bool decoded = decodeJSON(c.text, j, reason);
    ASSERT_EQ(decoded, c.decodes) << c.name << ": " << reason;
    if (!decoded) {
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the rest of the wording free.
      EXPECT_EQ(reason.rfind("invalid JSON: ", 0), 0u) << c.name << ": " << reason;
      continue;
    }
    Answer a;
    // A top-level null counts as filled without any read, so both fields stay "unset". Otherwise
    // token is read first, and a type error there skips error.
    bool filled = j.is_null() || (readField(j, "token", a.token, reason) && readField(j, "error", a.error, reason));
    ASSERT_EQ(filled, c.fills) << c.name;
    if (filled) {
      EXPECT_EQ(a.token, c.token) << c.name;
      EXPECT_EQ(a.error, c.error) << c.name;
    }
  }
}

// Nothing is converted: 1 does not pass for true. The calls share `reason`, so each text is
// checked before the next read can replace it.
TEST(ReadJSON, TypeErrorsNameTheField) {
  Json j;
  std::string reason, s;
  ASSERT_TRUE(decodeJSON(R"({"token":5,"n":"x","b":1})", j, reason));
  EXPECT_FALSE(readField(j, "token", s, reason));
  EXPECT_EQ(reason, "json: cannot read number into field \"token\" of type string");
  int64_t n = 0;
  EXPECT_FALSE(readField(j, "n", n, reason));
  EXPECT_EQ(reason, "json: cannot read string into field \"n\" of type int64");
  bool b = false;
  EXPECT_FALSE(readField(j, "b", b, reason));
  EXPECT_EQ(reason, "json: cannot read number into field \"b\" of type bool");
}

// 9223372036854775808 is one above the int64 maximum and must be refused, not wrapped; 1.5 is not
// cut to 1.
TEST(ReadJSON, IntegerFields) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {R"({"n":42})", true, 42},
      {R"({"n":-7})", true, -7},
      {R"({"N":9223372036854775807})", true, std::numeric_limits<int64_t>::max()},
      {R"({"n":9223372036854775808})", false, 0},
      {R"({"n":1.5})", false, 0},
      {R"({"n":"42"})", false, 0},
      {R"({"n":null})", true, 99},
      {R"({})", true, 99},
  };
  for (const auto& c : cases) {
    Json j;
    std::string reason;
    ASSERT_TRUE(decodeJSON(c.text, j, reason)) << c.text;
    // The null and missing-member rows expect 99 back, which shows the field was left alone.
    int64_t n = 99;
    EXPECT_EQ(readField(j, "n", n, reason), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(n, c.value) << c.text; }
  }
}

}  // namespace
}  // namespace tavu::net
