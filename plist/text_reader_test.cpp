/*
 * Checks the text reader by rendering the tree it returns as one line and comparing that, with the
 * detected format, against an expected string. The table tests hand their rows to one runner,
 * where a leading "!" asks for a failure whose message contains the rest. Separate tests cover
 * error positions, the nesting limit and UTF-16 decoding. The TextForms tests start from a tree
 * instead, write it, read the output back and compare the two.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/testing/text_test_util.h"
#include "plist/text_reader.h"

namespace tobrin::plist {
namespace {

using testing::describe;

// The input is a std::string because some rows contain NUL bytes. The format counts only for rows
// that succeed, as run() returns before comparing it when a failure is expected.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // describe() of the root; "!" + fragment for a failure
  Format format = Format::kOpenStep;
};

// A row expecting "!missing type" passes if reading fails as malformed with "missing type"
// anywhere in the message, so the wording around it can change. The ASSERT macros return from this
// function only, and the caller's loop goes on with the next row.
void run(const Case& c) {
  auto r = read_text(as_bytes(c.input));
  if (c.expected.starts_with("!")) {
    ASSERT_FALSE(r.has_value()) << c.name << " read as " << describe(r->root);
    EXPECT_TRUE(is_malformed(r.error())) << c.name << ": " << r.error().text();
    EXPECT_NE(r.error().text().find(c.expected.substr(1)), std::string::npos) << c.name << ": " << r.error().text();
    return;
  }
  ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
  EXPECT_EQ(describe(r->root), c.expected) << c.name;
  EXPECT_EQ(r->format, c.format) << c.name;
}

TEST(TextReader, Documents) {
  // Entries without braces are read up to a "}" and what follows is ignored, so "a = b; } junk ("
  // succeeds, whereas "(a) x" fails because a lone value must end the input. A repeated key takes
  // the last value: a is 3, not 1. "\xff" "b" is split so that the hexadecimal escape does not
  // swallow the b.
  const Case cases[] = {
      {"empty input", "", "{}"},
      {"only whitespace and comments", " \n// c\n/* d */\t", "{}"},
      {"brace-less entries", "a = b; c;", "{a:s\"b\",c:s\"c\"}"},
      {"brace-less ends at }", "a = b; } junk (", "{a:s\"b\"}"},
      {"brace-less from a quoted key", "\"k\" = v;", "{k:s\"v\"}"},
      {"single string", "hello", "s\"hello\""},
      {"single quoted string", "\"hello world\"", "s\"hello world\""},
      {"array then more", "(a) x", "!unexpected data after the value"},
      {"dict then more", "{} {}", "!unexpected data after the value"},
      {"dictionary", "{ a = 1; \"b c\" = (x, y); d = { e = f; }; }", "{a:s\"1\",b c:[s\"x\",s\"y\"],d:{e:s\"f\"}}"},
      {"key alone is its own value", "{ k; }", "{k:s\"k\"}"},
      {"duplicate keys", "{ a = 1; b = 2; a = 3; }", "{a:s\"3\",b:s\"2\"}"},
      {"commas", "(,a,,b,)", "[s\"a\",s\"b\"]"},
      {"no commas needed", "(a b)", "[s\"a\",s\"b\"]"},
      {"empty quoted string dropped", "(\"\", x)", "[s\"x\"]"},
      {"block comment", "/* a */ x", "s\"x\""},
      {"line comment", "// a\nx", "s\"x\""},
      {"line comment to CR", "// a\rx", "s\"x\""},
      {"unterminated block comment", "/*/ x", "!unterminated comment"},
      {"bare string stops at quote-set characters", "(a.b-c_d$e/f:g)", "[s\"a.b-c_d$e/f:g\"]"},
      {"non-latin characters stay in bare strings", "(\xe2\x82\xac\xe2\x82\xac)", "[s\"\xe2\x82\xac\xe2\x82\xac\"]"},
      {"invalid bytes pass unchanged", "(a\xff" "b)", "[s\"a\xff" "b\"]"},
      {"misplaced )", ")", "!unexpected character ')'"},
      {"misplaced =", "{ = a; }", "!unexpected character '='"},
      {"missing ;", "{ a = b }", "!expected \";\" after a dictionary value"},
      {"junk after key", "{ a , b; }", "!expected \"=\" or \";\" after a key"},
      {"unterminated dict", "{ a = b;", "!unterminated dictionary"},
      {"unterminated array", "( a, b", "!unterminated array"},
      {"unterminated string", "\"abc", "!unterminated quoted string"},
      {"dict value at end", "{ a = ", "!expected \";\""},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, QuotedStrings) {
  // Escapes name code points, not bytes: \351 is U+00E9 and comes out as c3 a9, and \777 is
  // U+01FF, or c7 bf. \U may have fewer than four digits, so \U41g is "A" then "g", and with no
  // digit it gives a NUL. Those expected texts are joined from pieces because a std::string made
  // from a plain literal stops at the first NUL.
  const Case cases[] = {
      {"escaped q", "\"\\q\"", "s\"q\""},
      {"octal", "\"\\101\"", "s\"A\""},
      {"octal short", "\"\\0x\"", std::string("s\"") + std::string(1, '\0') + "x\""},
      {"octal max", "\"\\777\"", "s\"\xc7\xbf\""},
      {"octal e-acute", "\"\\351\"", "s\"\xc3\xa9\""},
      {"unicode", "\"\\U00e9\"", "s\"\xc3\xa9\""},
      {"unicode upper", "\"\\U20AC\"", "s\"\xe2\x82\xac\""},
      {"unicode short", "\"\\U41g\"", "s\"Ag\""},
      {"unicode no digit", "\"\\Ux\"", std::string("s\"") + std::string(1, '\0') + "x\""},
      {"lone surrogate", "\"\\Ud800x\"", "s\"\xef\xbf\xbdx\""},
      {"joined surrogates", "\"\\Ud83d\\Ude00\"", "s\"\xf0\x9f\x98\x80\""},
      {"letters", "\"\\a\\b\\f\\n\\r\\t\\v\"", "s\"\a\b\f\n\r\t\v\""},
      {"quote and backslash", "\"\\\"\\\\\"", "s\"\"\\\""},
      {"raw controls kept", "\"a\tb\nc\"", "s\"a\tb\nc\""},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, GnustepValues) {
  const Format g = Format::kGnuStep;
  // Integers run from the signed minimum to the unsigned maximum, and one step past either end
  // fails. Reals differ at their ends: 1e999 is refused but 1e-999 becomes 0. Dates are rendered
  // in nanoseconds since 1970, so 01:00 at +0100 equals midnight UTC, and .5 adds 500000000.
  const Case cases[] = {
      {"signed", "<*I-5>", "i-5", g},
      {"unsigned", "<*I5>", "u5", g},
      {"unsigned max", "<*I18446744073709551615>", "u18446744073709551615", g},
      {"signed min", "<*I-9223372036854775808>", "i-9223372036854775808", g},
      {"too big", "<*I18446744073709551616>", "!integer out of range", g},
      {"too small", "<*I-9223372036854775809>", "!integer out of range", g},
      {"plus sign", "<*I+5>", "!invalid integer \"+5\"", g},
      {"space", "<*I 5>", "!invalid integer", g},
      {"empty", "<*I>", "!empty typed value", g},
      {"unknown type", "<*X1>", "!unknown type 'X'", g},
      {"missing type", "<*>", "!missing type", g},
      {"unterminated", "<*I5", "!unterminated typed value", g},
      {"quoted content", "<*I\"7\">", "u7", g},
      {"bool yes", "<*BYES>", "T", g},
      {"bool no", "<*Bno>", "F", g},
      {"real", "<*R1e3>", "r1000", g},
      {"real nan", "<*R-NaN>", "rnan", g},
      {"real inf", "<*R+Inf>", "rinf", g},
      {"real bad", "<*R1x>", "!invalid real", g},
      {"real hex refused", "<*R0x1p3>", "!invalid real", g},
      {"real overflow", "<*R1e999>", "!real out of range", g},
      {"real underflow", "<*R1e-999>", "r0", g},
      {"date", "<*D2001-01-01 00:00:00 +0000>", "@978307200000000000", g},
      {"date with zone", "<*D2001-01-01 01:00:00 +0100>", "@978307200000000000", g},
      {"date with fraction", "<*D2001-01-01 00:00:00.5 +0000>", "@978307200500000000", g},
      {"bad date", "<*D2001-01-01T00:00:00Z>", "!invalid date", g},
      {"base64", "<[AQID]>", "<010203>", g},
      {"base64 spaced", "<[AQ ID]>", "<010203>", g},
      {"base64 bad", "<[AQI]>", "!illegal base64", g},
      {"base64 no >", "<[AQID] >", "!expected \">\" after base64 data", g},
      {"base64 unterminated", "<[AQID", "!unterminated base64 data", g},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, HexData) {
  // U+2028 and U+2029, written as their three UTF-8 bytes, separate digits just as blanks do.
  // Digits must pair up over the whole data, so the three in 0fb fail.
  const Case cases[] = {
      {"grouped", "<0fbd7778 0a>", "<0fbd77780a>"},
      {"either case and breaks", "<0F\tbD\n77\r78\xe2\x80\xa8 0a\xe2\x80\xa9>", "<0fbd77780a>"},
      {"empty", "<>", "<>"},
      {"odd digits", "<0fb>", "!odd number of hexadecimal digits"},
      {"bad character", "<0g>", "!unexpected character 'g' in data"},
      {"unterminated", "<0f", "!unterminated data"},
      {"lone <", "<", "!unterminated data"},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, UidRules) {
  // A dictionary whose only key is CF$UID with decimal text becomes a UID, but only while no
  // GNUstep construct has been met. In ({CF$UID = 7;}, <*I1>) it is already uid7 when the integer
  // turns the document into GNUstep; with the elements swapped it stays a dictionary.
  const Case cases[] = {
      {"openstep text uid", "{CF$UID = 7;}", "uid7"},
      {"gnustep integer uid", "{CF$UID = <*I7>;}", "uid7", Format::kGnuStep},
      {"text uid after gnustep construct stays a dict", "(<*I1>, {CF$UID = 7;})", "[u1,{CF$UID:s\"7\"}]",
       Format::kGnuStep},
      {"text uid before gnustep construct", "({CF$UID = 7;}, <*I1>)", "[uid7,u1]", Format::kGnuStep},
      {"second key stays a dict", "{CF$UID = 7; x = y;}", "{CF$UID:s\"7\",x:s\"y\"}"},
      {"non-decimal text stays a dict", "{CF$UID = x7;}", "{CF$UID:s\"x7\"}"},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, InputEncodings) {
  // Rows with NUL bytes pass an explicit length, without which the string would end at the first
  // one. In the surrogate row the little-endian units D83D and DE00 join into U+1F600, which takes
  // four bytes in UTF-8.
  const Case cases[] = {
      {"utf-16le with bom", std::string("\xFF\xFE" "a\0", 4), "s\"a\""},
      {"utf-16be with bom", std::string("\xFE\xFF\0a", 4), "s\"a\""},
      {"utf-16be without bom", std::string("\0(\0a\0)", 6), "[s\"a\"]"},
      {"utf-16le without bom", std::string("(\0a\0)\0", 6), "[s\"a\"]"},
      {"utf-16 surrogates", std::string("\xFF\xFE\"\0\x3D\xD8\x00\xDE\"\0", 10), "s\"\xf0\x9f\x98\x80\""},
      {"utf-16 lone surrogate", std::string("\xFF\xFE\"\0\x3D\xD8\"\0", 8), "s\"\xef\xbf\xbd\""},
      {"odd length", "\xFE\xFF" "a", "!odd number of bytes in UTF-16 text"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "s\"hello\""},
  };
  for (const auto& c : cases) run(c);
}

TEST(TextReader, ErrorPositions) {
  auto r = read_text(as_bytes("{\n a = b;\n cc =);\n}"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("line 2, column 5"), std::string::npos) << r.error().text();
  auto first = read_text(as_bytes(")"));
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text().find("line 0, column 0"), std::string::npos) << first.error().text();
  // Number parser errors carry no position.
  auto num = read_text(as_bytes("\n\n<*Iz>"));
  ASSERT_FALSE(num);
  EXPECT_EQ(num.error().text().find("line"), std::string::npos) << num.error().text();
  EXPECT_NE(num.error().text().find("\"text\""), std::string::npos) << num.error().text();
}

// The limit itself is accepted and one level more is refused. The expected message spells out 512,
// so it has to change together with kMaxNestingDepth. At 100000 levels the reader must still
// return an error rather than exhaust the stack.
TEST(TextReader, NestingLimit) {
  auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
  };
  auto ok = read_text(as_bytes(nested(kMaxNestingDepth, '(', ')')));
  EXPECT_TRUE(ok) << ok.error().text();
  auto deep = read_text(as_bytes(nested(kMaxNestingDepth + 1, '(', ')')));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("nesting deeper than 512 levels"), std::string::npos);
  std::string dicts;
  for (int i = 0; i < 100000; ++i) dicts += "{a=";
  auto huge = read_text(as_bytes(dicts));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(is_malformed(huge.error()));
  auto huge_arrays = read_text(as_bytes(nested(100000, '(', ')')));
  ASSERT_FALSE(huge_arrays);
}

// GNUstep output has to restore the tree with its types, so the two renderings are compared whole.
// OpenStep is checked entry by entry, because numbers, booleans and dates change into texts there.
TEST(TextForms, WriterOutputReadsBack) {
  Dictionary inner;
  inner.add("empty", make_string(""));  // keys in byte order: the writer sorts them
  inner.add("\xc3\xa9t\xc3\xa9", make_string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"q\" \\ \t\n\a\b\v\f"));
  Dictionary d;
  d.add("arr", Value(Array{{make_int(-5), make_uint(18446744073709551615u), make_bool(true), make_bool(false)}}));
  d.add("data", make_data(Bytes{0, 1, 2, 0xfe, 0xff}));
  d.add("date", testing::date_at(978307200));
  d.add("dict", Value(std::move(inner)));
  d.add("reals", Value(Array{{make_real(0.1), make_real(-1e300), make_real(1e-5)}}));
  d.add("uid", Value(Uid{42}));
  const Value root(std::move(d));
  for (std::string_view indent : {"", "\t"}) {
    Bytes out;
    BytesWriter w(out);
    ASSERT_TRUE(write_text(root, w, Format::kGnuStep, indent));
    auto r = read_text(out);
    ASSERT_TRUE(r) << r.error().text() << "\n" << as_chars(out);
    EXPECT_EQ(r->format, Format::kGnuStep);
    EXPECT_EQ(describe(r->root), describe(root)) << as_chars(out);
  }
  // OpenStep keeps texts, data, containers and UIDs; scalars come back as texts.
  Bytes out;
  BytesWriter w(out);
  ASSERT_TRUE(write_text(root, w, Format::kOpenStep, "  "));
  auto r = read_text(out);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->format, Format::kOpenStep);
  const auto& rd = r->root.as<Dictionary>();
  EXPECT_EQ(describe(*rd.find("arr")), "[s\"-5\",s\"18446744073709551615\",s\"1\",s\"0\"]");
  EXPECT_EQ(describe(*rd.find("date")), "s\"2001-01-01 00:00:00 +0000\"");
  // This dictionary holds only texts, so OpenStep returns it unchanged and the source can serve as
  // the expected value.
  EXPECT_EQ(describe(*rd.find("dict")), describe(*root.as<Dictionary>().find("dict")));
  EXPECT_EQ(describe(*rd.find("data")), "<000102feff>");
  EXPECT_EQ(describe(*rd.find("uid")), "uid42");
  EXPECT_EQ(describe(*rd.find("reals")), "[s\"0.1\",s\"-1e+300\",s\"1e-05\"]");
}

TEST(TextReader, DecodeUtf16Directly) {
  EXPECT_FALSE(detail::decode_utf16_text(as_bytes("abc"), true));
  EXPECT_EQ(*detail::decode_utf16_text(as_bytes(std::string("\0a\0b", 4)), true), "ab");
  EXPECT_EQ(*detail::decode_text_input(as_bytes("plain")), "plain");
}

// Any byte string, valid UTF-8 or not, comes back unchanged through either
// text form as a key and as a value.
TEST(TextForms, RandomTextsRoundTrip) {
  // Joined at random, these put comment markers, escapes and brackets inside a text. The last four
  // are not valid UTF-8 on their own: an impossible byte, a lone lead byte, a lone continuation
  // byte and an encoded surrogate. Neighbours can still combine, as c3 then 80 makes U+00C0.
  const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\t", "\n", "\r", std::string(1, '\0'), "\a", "\b", "\v",
                                           "\f", "\x1b", "\x7f", "\"", "\\", "\\U", ";", "=", "{", "(", "<", ",",
                                           "//", "/*", "*/", "$", ".", "\xc3\xa9", "\xc2\x80", "\xe2\x82\xac",
                                           "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\x80", "\xed\xa0\x80"};
  // The seed is fixed and numbers are drawn with a plain remainder, so each run tries the same
  // texts.
  std::mt19937 rng(1105);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    // Draws zero to nine pieces, so an empty text can occur as key and value.
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) text += pieces[rng() % pieces.size()];
    const Value v = testing::dict({{text, make_string(text)}});
    for (Format f : {Format::kGnuStep, Format::kOpenStep}) {
      for (std::string_view indent : {"", "\t"}) {
        Bytes out;
        BytesWriter w(out);
        ASSERT_TRUE(write_text(v, w, f, indent));
        auto r = read_text(out);
        ASSERT_TRUE(r) << r.error().text() << "\n" << as_chars(out);
        EXPECT_EQ(describe(r->root), describe(v)) << as_chars(out);
      }
    }
  }
}

TEST(TextForms, RandomTreesRoundTripThroughGnustep) {
  // The pool has no empty text, since the reader drops an empty quoted string inside an array.
  // "<*I1>" and "7" look like numbers and must still come back as texts. Only GNUstep is tried, as
  // OpenStep would not keep the types of scalars.
  const std::vector<std::string> texts = {"a", "k", " ", "\t", "\n", "\"", "\\", ";", "=", "//", "/*", "<*I1>",
                                          "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "7"};
  std::mt19937 rng(1106);
  for (int i = 0; i < 150; ++i) {
    const Value v = testing::random_tree(rng, texts);
    for (std::string_view indent : {"", "\t"}) {
      Bytes out;
      BytesWriter w(out);
      ASSERT_TRUE(write_text(v, w, Format::kGnuStep, indent));
      auto r = read_text(out);
      ASSERT_TRUE(r) << r.error().text() << "\n" << as_chars(out);
      // The writer sorts keys, so both trees are rendered in sorted order; otherwise a mere
      // difference in key order would fail.
      EXPECT_EQ(testing::describe_sorted(r->root), testing::describe_sorted(v)) << as_chars(out);
    }
  }
}

}  // namespace
}  // namespace tobrin::plist
