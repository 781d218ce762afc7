/*
 * Checks both JSON encoders. The JsonWriter tests make the same value through writer calls and as
 * an ordered_json tree, then compare the text with the tree's dump; further ones cover refused
 * call sequences and reuse after finish(). The StoredJsonText table fixes the exact output of
 * append_json() and, for its string cases, uses the same expected text to check
 * json_string_size().
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace tobrin {
namespace {

using Tree = nlohmann::ordered_json;

// An indent of -1 selects the compact form. The replace handler is needed because some inputs hold
// invalid UTF-8, on which the default handler throws.
std::string tree_dump(const Tree& t) { return t.dump(-1, ' ', false, Tree::error_handler_t::replace); }

// The writer gives the bytes the tree's dump gives, value by value.
TEST(JsonWriterTest, WritesWhatTheTreeDumps) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Covers both zeros, whole numbers, magnitudes that call for an exponent, the smallest subnormal
  // and normal doubles, and the three non-finite values that must become null.
  std::vector<double> numbers = {0.0,     -0.0,   57,      56.5,    -420,   1714521660,         1.7000000005e9, 1e-05,
                                 0.0001,  1e15,   1e16,    1e17,    1e300,  5e-324,             2.2250738585072014e-308,
                                 0.1,     1.0/3,  -1e-7,   123456789012345678.0, 9007199254740993.0,
                                 std::nan(""), kInf, -kInf};
  // A fixed seed gives the same numbers on every run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach all exponents, and can also be NaN or infinite.
    double d = std::bit_cast<double>(rng());
    numbers.push_back(d);
    // Multiples of 1/64 from -15625 up to just under 15625: ordinary short decimals, which random
    // bits seldom give.
    numbers.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 64);
  }
  // Mixes texts that are copied as they are with ones that take the escaping path. The explicit
  // length 6 keeps the NUL inside its string, and "<unknown>" must stay unescaped in this form.
  const std::vector<std::string> texts = {"",         "plain text",  "quote \" and \\ back",   "\b\f\n\r\t",
                                          "\x01\x1f", "del \x7f",    "\xe4\xb8\xad\xe6\x96\x87", "\xff bad",
                                          "cut \xe4\xb8", std::string("nul\0in", 6), "<unknown>"};
  JsonWriter w;
  Tree want = Tree::array();
  w.begin_array();
  for (double d : numbers) {
    w.number(d);
    want.push_back(d);
  }
  for (const auto& s : texts) {
    // Each text serves as key and as value, so both uses of the quoting code are compared.
    w.begin_object();
    w.key(s);
    w.string(s);
    w.key("n");
    w.null();
    w.key("b");
    w.boolean(s.empty());
    w.end_object();
    want.push_back(Tree{{s, s}, {"n", nullptr}, {"b", s.empty()}});
  }
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    w.integer(i);
    want.push_back(i);
  }
  // "z" comes before "a" to show that members keep their written order instead of being sorted.
  Tree nested = {{"z", Tree::array({1, "two", 3.5})}, {"a", Tree::object()}};
  w.tree(nested);
  want.push_back(nested);
  // Splicing ready text must give the same bytes as tree() and leave the writer expecting a comma,
  // which the empty array after it then checks.
  w.text(JsonText(nested));
  want.push_back(nested);
  w.begin_array();
  w.end_array();
  want.push_back(Tree::array());
  w.end_array();
  const std::string got = w.finish().str();
  const std::string expected = tree_dump(want);
  // A difference in length stops the test here, before the next check would print two very long
  // strings.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
}

TEST(JsonWriterTest, ATreeAndItsTextRoundTrip) {
  // A braced list whose elements are all pairs starting with a string becomes an object, so "Data"
  // is an object and not an array.
  Tree t = {{"Status", 0}, {"Data", {{"b", 1.5}, {"a", "x"}}}, {"Error", ""}};
  JsonText text(t);
  EXPECT_EQ(text.str(), R"({"Status":0,"Data":{"b":1.5,"a":"x"},"Error":""})");
  EXPECT_EQ(text.parse(), t);
  EXPECT_EQ(JsonText().str(), "null");
}

// Texts are tested for escapes several bytes at a time: a byte that needs one
// must be found at every place of a longer text, and its neighbours kept.
TEST(JsonWriterTest, EscapesAByteAtAnyPlaceOfALongText) {
  // Includes the neighbours of the bytes that need escapes: space after 0x1F, '!' and '#' around
  // the quote, '[' and ']' around the backslash. An off-by-one in the word test would show there.
  // The last three are not valid UTF-8 on their own.
  const char specials[] = {'\x00', '\x01', '\x1f', ' ', '!', '"', '#', '[', '\\', ']', '\x7f', '\x80', '\xc3', '\xff'};
  for (char special : specials) {
    // Nineteen bytes make two 8-byte words and a tail of three, so the byte visits every position
    // in a word and also the byte-by-byte loop.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string s(19, 'a');
      s[at] = special;
      JsonWriter w;
      w.begin_object();
      w.key(s);
      w.string(s);
      // The added "k" keeps this key different from the first, and JsonKey takes its own path
      // through the escaping.
      w.key(JsonKey(s + "k"));
      w.null();
      w.end_object();
      EXPECT_EQ(w.finish().str(), tree_dump(Tree{{s, s}, {s + "k", nullptr}})) << "byte " << int(static_cast<unsigned char>(special)) << " at " << at;
    }
  }
}

// Each sequence is malformed at its last call.
TEST(JsonWriterTest, RefusesCallsOutOfOrder) {
  using Steps = std::function<void(JsonWriter&)>;
  const std::pair<const char*, Steps> cases[] = {
      {"value without key", [](JsonWriter& w) { w.begin_object(); w.integer(1); }},
      {"key in array", [](JsonWriter& w) { w.begin_array(); w.key("k"); }},
      {"key at top", [](JsonWriter& w) { w.key("k"); }},
      {"two keys", [](JsonWriter& w) { w.begin_object(); w.key("a"); w.key("b"); }},
      {"close after key", [](JsonWriter& w) { w.begin_object(); w.key("a"); w.end_object(); }},
      {"wrong close", [](JsonWriter& w) { w.begin_array(); w.end_object(); }},
      {"close at top", [](JsonWriter& w) { w.end_array(); }},
      {"second top value", [](JsonWriter& w) { w.null(); w.null(); }},
      {"finish open", [](JsonWriter& w) { w.begin_array(); (void)w.finish(); }},
      {"finish empty", [](JsonWriter& w) { (void)w.finish(); }},
  };
  for (const auto& [name, steps] : cases) {
    JsonWriter w;
    EXPECT_THROW(steps(w), std::logic_error) << name;
  }
}

TEST(JsonWriterTest, StartsEmptyAfterFinishing) {
  JsonWriter w;
  w.string("one");
  EXPECT_EQ(w.finish().str(), "\"one\"");
  // Without the reset in finish(), this would be refused as a second top-level value.
  w.integer(2);
  EXPECT_EQ(w.finish().str(), "2");
}

using json = nlohmann::json;

std::string encode(const json& v) {
  std::string out;
  // A fatal ASSERT_ cannot be used in a function that returns a value, so after a failure the
  // partial text is still returned and compared.
  EXPECT_TRUE(append_json(out, v));
  return out;
}

TEST(StoredJsonText, StandardForm) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> cases = {
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line separators", "\u2028x\u2029", R"("\u2028x\u2029")"},
      {"short escapes", "\b\f\n\r\t\"\\", R"("\b\f\n\r\t\"\\")"},
      {"other control characters", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"delete and slash stay", "\x7f/", "\"\x7f/\""},
      {"invalid byte", "a\xff" "b", R"("a\ufffdb")"},
      {"cut sequence", "\xe4\xb8", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"text of other scripts", "中文 😀", "\"中文 😀\""},
      {"float", 1.5, "1.5"},
      {"whole float", 3.0, "3"},
      {"negative zero", -0.0, "-0"},
      {"large float", 1e20, "100000000000000000000"},
      {"exponent from 1e21", 1e21, "1e+21"},
      {"small float", 0.000001, "0.000001"},
      {"exponent below 1e-6", 1e-7, "1e-7"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"largest float", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"NaN", nan, "null"},
      {"infinity", -inf, "null"},
      {"int64 bounds", json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
       "[-9223372036854775808,18446744073709551615]"},
      {"object keys sorted", json{{"b", 1}, {"a", json::array({true, nullptr})}, {"<", false}},
       R"({"\u003c":false,"a":[true,null],"b":1})"},
      {"empty containers", json{{"a", json::array()}, {"o", json::object()}}, R"({"a":[],"o":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.want) << c.name;
    if (c.value.is_string()) {
      // The expected text includes its quotes, and so does json_string_size().
      EXPECT_EQ(json_string_size(c.value.get<std::string>()), c.want.size()) << c.name;
    }
  }
  std::string out;
  EXPECT_FALSE(append_json(out, json::binary({1, 2, 3}))) << "binary has no JSON form";
}

}  // namespace
}  // namespace tobrin
