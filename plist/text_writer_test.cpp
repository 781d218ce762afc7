/*
 * Checks the exact bytes that write_text and quote_text_string produce for the GNUstep and
 * OpenStep formats. The write helper runs a tree through write_text into memory, and tables pair
 * an input with its expected text in both formats. Separate cases cover indentation, empty
 * containers, key order and the stop after a failed write. Nothing here reads the text back, so an
 * escape is checked only as written characters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "plist/forms.h"
#include "plist/testing/text_test_util.h"
#include "plist/text_writer.h"

namespace tobrin::plist {
namespace {

using testing::array;
using testing::bytes_value;
using testing::date_at;
using testing::dict;

// EXPECT_TRUE does not stop the test, so after a failed write the partial text is still returned
// and compared. The default indent gives the compact layout.
std::string write(const Value& v, Format f, std::string_view indent = "") {
  Bytes out;
  BytesWriter w(out);
  auto r = write_text(v, w, f, indent);
  EXPECT_TRUE(r) << r.error().text();
  return std::string(as_chars(out));
}

TEST(TextWriterGolden, GnustepWithTab) {
  // The keys are given as b, a and expected as a, b, so these cases also depend on the writer's
  // sorting.
  const Value v = dict({{"b", array({make_uint(1), make_bool(true)})}, {"a", make_string("x y")}});
  EXPECT_EQ(write(v, Format::kGnuStep, "\t"), "{\n\ta = \"x y\";\n\tb = (\n\t\t<*I1>,\n\t\t<*BY>,\n\t);\n}");
  EXPECT_EQ(write(v, Format::kGnuStep, ""), "{a=\"x y\";b=(<*I1>,<*BY>,);}");
  // Without type marks the integer 1 and the boolean true look the same.
  EXPECT_EQ(write(v, Format::kOpenStep, "\t"), "{\n\ta = \"x y\";\n\tb = (\n\t\t1,\n\t\t1,\n\t);\n}");
}

TEST(TextWriterGolden, SmallDocuments) {
  EXPECT_EQ(write(dict({{"a", make_int(1)}}), Format::kGnuStep, "\t"), "{\n\ta = <*I1>;\n}");
  EXPECT_EQ(write(dict({{"a", make_int(1)}}), Format::kOpenStep, ""), "{a=1;}");
  EXPECT_EQ(write(array({make_string("a"), make_string("b")}), Format::kOpenStep, ""), "(a,b,)");
  EXPECT_EQ(write(Value(Dictionary{}), Format::kGnuStep, ""), "{}");
  EXPECT_EQ(write(Value(Array{}), Format::kGnuStep, ""), "()");
  // The line break before the closing brace does not depend on there being entries.
  EXPECT_EQ(write(Value(Dictionary{}), Format::kGnuStep, "\t"), "{\n}");
  EXPECT_EQ(write(array({Value(Dictionary{})}), Format::kGnuStep, "  "), "(\n  {\n  },\n)");
}

TEST(TextWriter, Scalars) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    const char* gnustep;
    const char* openstep;
  };
  // The numbers sit at edges: both ends of the 64-bit ranges, the sign of negative zero, and the
  // switch to exponents, where 123456 stays plain but 1e6 becomes "1e+06". Five bytes of data show
  // the group space, four show that none trails.
  const Case cases[] = {
      {make_int(5), "<*I5>", "5"},
      {make_int(-5), "<*I-5>", "-5"},
      {make_uint(18446744073709551615u), "<*I18446744073709551615>", "18446744073709551615"},
      {make_int(std::numeric_limits<std::int64_t>::min()), "<*I-9223372036854775808>", "-9223372036854775808"},
      {make_real(1.5), "<*R1.5>", "1.5"},
      {make_real(1e6), "<*R1e+06>", "1e+06"},
      {make_real(123456), "<*R123456>", "123456"},
      {make_real(0.1), "<*R0.1>", "0.1"},
      {make_real(1e-5), "<*R1e-05>", "1e-05"},
      {make_real(-0.0), "<*R-0>", "-0"},
      {make_real(std::numeric_limits<double>::quiet_NaN()), "<*RNaN>", "NaN"},
      {make_real(inf), "<*R+Inf>", "+Inf"},
      {make_real(-inf), "<*R-Inf>", "-Inf"},
      {make_bool(true), "<*BY>", "1"},
      {make_bool(false), "<*BN>", "0"},
      {date_at(978307200), "<*D2001-01-01 00:00:00 +0000>", "\"2001-01-01 00:00:00 +0000\""},
      {bytes_value("\x0f\xbd\x77\x78\x0a"), "<0fbd7778 0a>", "<0fbd7778 0a>"},
      {bytes_value("\x01\x02\x03\x04"), "<01020304>", "<01020304>"},
      {make_data({}), "<>", "<>"},
      {Value(Uid{5}), "{CF$UID=<*I5>;}", "{CF$UID=5;}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.value, Format::kGnuStep), c.gnustep);
    EXPECT_EQ(write(c.value, Format::kOpenStep), c.openstep);
  }
}

TEST(TextWriter, Quoting) {
  struct Case {
    // std::string rather than const char*, so that a case can hold a NUL with an explicit length.
    std::string text;
    std::string gnustep;
    std::string openstep;
  };
  // Dots, hyphens and plus signs are bare in GNUstep but quoted in OpenStep. The literal "\0" "7"
  // is split because "\07" would be one octal escape; its expected text shows that the three-digit
  // "\000" keeps the following 7 separate.
  const Case cases[] = {
      {"com.example", "com.example", "\"com.example\""},
      {"a;b", "\"a;b\"", "\"a;b\""},
      {"a$b/c", "a$b/c", "a$b/c"},
      {"", "\"\"", "\"\""},
      {"\xc3\xa9", "\"\\351\"", "\"\\351\""},
      {"\xe2\x82\xac", "\"\\U20ac\"", "\"\\U20ac\""},
      {"a\tb", "\"a\tb\"", "\"a\tb\""},
      {"a\nb", "\"a\nb\"", "\"a\nb\""},
      {"\x07\x08\x0b\x0c", "\"\\a\\b\\v\\f\"", "\"\\a\\b\\v\\f\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "\"say \\\"hi\\\"\\\\\""},
      {"x-y_z", "x-y_z", "\"x-y_z\""},
      {"CF$UID", "CF$UID", "CF$UID"},
      {std::string("a\0b", 3), "\"a\\000b\"", "\"a\\000b\""},
      {std::string("\0" "7", 2), "\"\\0007\"", "\"\\0007\""},
      {"\xf0\x9f\x98\x80", "\"\\Ud83d\\Ude00\"", "\"\\Ud83d\\Ude00\""},
      {"bad\xff", "\"bad\xff\"", "\"bad\xff\""},
      {"{}", "\"{}\"", "\"{}\""},
      {"a=b", "\"a=b\"", "\"a=b\""},
      {"x<y>", "\"x<y>\"", "\"x<y>\""},
      {"+Inf", "+Inf", "\"+Inf\""},
      {"//x", "\"//x\"", "\"//x\""},
      {"/*x", "\"/*x\"", "\"/*x\""},
      {"a//b/*c", "a//b/*c", "\"a//b/*c\""},
      {"/x", "/x", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::quote_text_string(c.text, Format::kGnuStep), c.gnustep) << c.text;
    EXPECT_EQ(detail::quote_text_string(c.text, Format::kOpenStep), c.openstep) << c.text;
    // Takes the same text through the whole writer, to show that string values use the same
    // quoting as the direct call.
    EXPECT_EQ(write(make_string(c.text), Format::kOpenStep), c.openstep) << c.text;
  }
}

TEST(TextWriter, KeysAreSortedByBytesAndQuoted) {
  // Capitals sort before small letters, and a prefix before the longer key. The order comes from
  // the raw keys: sorted in written form, "a b" would come first because of its quotation mark.
  const Value v = dict({{"b", make_int(1)}, {"B", make_int(2)}, {"a b", make_int(3)}, {"a", make_int(4)}});
  EXPECT_EQ(write(v, Format::kOpenStep), "{B=2;a=4;\"a b\"=3;b=1;}");
}

TEST(TextWriter, FailingOutputEndsTheDocumentAtOnce) {
  const Value v = array({make_string("a"), make_string("b"), make_string("c")});
  // The pieces "(", "a" and "," fill the three bytes exactly, so the write of "b" is the one that
  // fails. The empty indent adds no writes for line breaks.
  testing::FailingWriter w(3);
  auto r = write_text(v, w, Format::kGnuStep, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
  EXPECT_EQ(w.received, "(a,");
  // Three accepted writes and the failed one make 4; a higher count would mean the writer went on
  // to "c" or the closing parenthesis.
  const int calls = w.calls;
  EXPECT_EQ(calls, 4) << "no write after the failing one";
}

}  // namespace
}  // namespace tobrin::plist
