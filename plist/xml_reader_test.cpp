/*
 * Checks read_xml() and the filter beneath it in three ways: tables of small documents with known
 * outcomes, direct reads of the filter's output, and round trips through write_xml(). The tables
 * go through run(), which compares the root as printed by describe(), or looks for a fragment in
 * the error text and tests whether the failure is soft or hard. doc() and doc11() put a
 * declaration in front, so soft failures are written out without them. The random tests use fixed
 * seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/testing/text_test_util.h"
#include "plist/xml_prefilter.h"

namespace tobrin::plist {
namespace {

using testing::describe;

// The closing line feed reaches the reader as text before the root element, so each use also
// exercises the skipping of whitespace there.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kDecl11 = "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n";

// The body sits inside a plist element, which is the first value counted; a failure in the body is
// therefore hard for two reasons, the declaration and the known root.
std::string doc(std::string_view body) { return std::string(kDecl) + "<plist version=\"1.0\">" + std::string(body) + "</plist>"; }
std::string doc11(std::string_view body) {
  return std::string(kDecl11) + "<plist version=\"1.0\">" + std::string(body) + "</plist>";
}

// kSoft stands for a format mismatch, after which another form may be tried, and kHard for
// malformed XML.
enum class Outcome { kOk, kSoft, kHard };

struct Case {
  const char* name;
  std::string input;
  Outcome outcome;
  std::string expected;  // describe() of the root, or a fragment of the error text
};

// A failed ASSERT returns from this function alone, so the loop over a table still runs its
// remaining cases.
void run(const Case& c) {
  auto r = read_xml(as_bytes(c.input));
  switch (c.outcome) {
    case Outcome::kOk:
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      EXPECT_EQ(describe(r->root), c.expected) << c.name;
      return;
    case Outcome::kSoft:
    case Outcome::kHard: {
      ASSERT_FALSE(r.has_value()) << c.name << " read as " << describe(r->root);
      const Error& e = r.error();
      bool soft = c.outcome == Outcome::kSoft;
      // Both predicates are tested, so an error that is neither or both at once fails the case.
      EXPECT_EQ(is_format_mismatch(e), soft) << c.name << ": " << e.text();
      EXPECT_EQ(is_malformed(e), !soft) << c.name << ": " << e.text();
      EXPECT_NE(e.text().find(c.expected), std::string::npos) << c.name << ": " << e.text();
      return;
    }
  }
}

// One case or more for each kind of value, plus what may surround a root element. A nested plist
// stands for the value inside it, and a prefixed p:dict is recognised by its local name.
TEST(XmlReader, NodeKinds) {
  // In the printed form u marks an unsigned integer, r a real, s a string and T or F a boolean.
  // Data appears as hex digits, so "AQID" gives 010203. Dates are nanoseconds since 1970: the
  // start of 2001 is 978307200 seconds, and a fraction of .25 adds 250000000.
  const Case cases[] = {
      {"dict", doc("<dict><key>a</key><string>x</string><key>b</key><true/></dict>"), Outcome::kOk,
       "{a:s\"x\",b:T}"},
      {"array", doc("<array><integer>1</integer><false/><real>1.5</real></array>"), Outcome::kOk, "[u1,F,r1.5]"},
      {"data", doc("<data>AQID</data>"), Outcome::kOk, "<010203>"},
      {"date", doc("<date>2001-01-01T00:00:00Z</date>"), Outcome::kOk, "@978307200000000000"},
      {"date fraction", doc("<date>2001-01-01T00:00:00.25Z</date>"), Outcome::kOk, "@978307200250000000"},
      {"date bad", doc("<date>2001-01-01 00:00:00</date>"), Outcome::kHard, "invalid date \"2001-01-01 00:00:00\""},
      {"date bad day", doc("<date>2001-02-30T00:00:00Z</date>"), Outcome::kHard, "invalid date"},
      {"date out of clock range", doc("<date>9999-12-31T23:59:59Z</date>"), Outcome::kHard, "date out of range"},
      {"bare empty array root", "<array/>", Outcome::kOk, "[]"},
      {"empty string", doc("<string/>"), Outcome::kOk, "s\"\""},
      {"array holding a plist", doc("<array><plist><true/></plist></array>"), Outcome::kOk, "[T]"},
      {"namespace prefix", doc("<p:dict xmlns:p=\"u\"><key>k</key><p:integer>2</p:integer></p:dict>"), Outcome::kOk,
       "{k:u2}"},
      {"attributes ignored", doc("<string a=\"1\" b='2'>v</string>"), Outcome::kOk, "s\"v\""},
      {"no declaration", "<plist><integer>3</integer></plist>", Outcome::kOk, "u3"},
      {"bom and blank lines", "\xEF\xBB\xBF\n\n  " + doc("<true/>"), Outcome::kOk, "T"},
      {"bom before root", "\xEF\xBB\xBF\n\r\n<true/>", Outcome::kOk, "T"},
      {"trailing garbage ignored", doc("<true/>") + "<more/>text\xff\xfe", Outcome::kOk, "T"},
      {"names are case-sensitive", doc("<True/>"), Outcome::kHard, "unknown element \"True\""},
  };
  // The case with trailing garbage holds invalid UTF-8 behind the root. It succeeds because
  // document() stops at the root's end tag and the filter delivers good bytes ahead of an error.
  for (const auto& c : cases) run(c);
}

// Covers key and value pairing, merging and the uid form. With a=1, b=2, a=3 the result is a=3,
// b=2: the later value lands in the earlier place.
TEST(XmlReader, Dictionaries) {
  // A dict becomes a uid when CF$UID is its single key and holds an integer; a string value or a
  // second key leaves it a dict. The key "a<b>zz</b>c" reads as "ac", as a string element would.
  const Case cases[] = {
      {"duplicate keys keep first position, last value",
       doc("<dict><key>a</key><string>1</string><key>b</key><string>2</string><key>a</key><string>3</string></dict>"),
       Outcome::kOk, "{a:s\"3\",b:s\"2\"}"},
      {"uid", doc("<dict><key>CF$UID</key><integer>7</integer></dict>"), Outcome::kOk, "uid7"},
      {"uid from string stays a dict", doc("<dict><key>CF$UID</key><string>7</string></dict>"), Outcome::kOk,
       "{CF$UID:s\"7\"}"},
      {"uid with a second key stays a dict",
       doc("<dict><key>CF$UID</key><integer>7</integer><key>x</key><true/></dict>"), Outcome::kOk,
       "{CF$UID:u7,x:T}"},
      {"key only", doc("<dict><key>a</key></dict>"), Outcome::kHard, "key that has no value"},
      {"value without key", doc("<dict><string>a</string></dict>"), Outcome::kHard, "value without a key"},
      {"two keys", doc("<dict><key>a</key><key>b</key><true/></dict>"), Outcome::kHard, "another key"},
      {"text in dict", doc("<dict>x<key>a</key><true/></dict>"), Outcome::kHard, "text inside a dict"},
      {"text in array", doc("<array><true/>x</array>"), Outcome::kHard, "text inside an array"},
      {"key text with child", doc("<dict><key>a<b>zz</b>c</key><true/></dict>"), Outcome::kOk, "{ac:T}"},
  };
  for (const auto& c : cases) run(c);
}

// A plist element must hold exactly one value. Whitespace and processing instructions around it do
// not count, but other text does.
TEST(XmlReader, PlistElement) {
  const Case cases[] = {
      {"no child", doc(""), Outcome::kHard, "plist element without a value"},
      {"two children", doc("<true/><false/>"), Outcome::kHard, "second value"},
      {"text", doc("x<true/>"), Outcome::kHard, "text inside the plist element"},
      {"whitespace and PI", doc("\n\t<?pi x?> <true/>\n"), Outcome::kOk, "T"},
  };
  for (const auto& c : cases) run(c);
}

TEST(XmlReader, Integers) {
  struct IntCase {
    const char* text;
    const char* expected;  // nullptr: fails
  };
  // The limits are the largest unsigned 64-bit value and the smallest signed one, each followed by
  // its neighbour that must fail. A minus sign selects the signed form even for zero, so "-0"
  // prints as i0 and "0" as u0. Leading zeros do not mean octal: "007" is 7. Spaces and a plus
  // sign are refused.
  const IntCase cases[] = {
      {"0x1F", "u31"},
      {"0X1f", "u31"},
      {"-0x10", "i-16"},
      {"-0", "i0"},
      {"0", "u0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"0xFFFFFFFFFFFFFFFF", "u18446744073709551615"},
      {"007", "u7"},
      {"+5", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"", nullptr},
      {"0x", nullptr},
      {"-", nullptr},
      {"-0x", nullptr},
      {"18446744073709551616", nullptr},
      {"-9223372036854775809", nullptr},
      {"99999999999999999999999999999999999", nullptr},
      {"1_000", nullptr},
      {"12a", nullptr},
      {"--1", nullptr},
      {"0x1g", nullptr},
  };
  for (const auto& c : cases) {
    std::string input = doc("<integer>" + std::string(c.text) + "</integer>");
    if (c.expected) {
      run({c.text, input, Outcome::kOk, c.expected});
    } else {
      // The error has to quote the offending text. Empty text needs another fragment, because a
      // search for an empty string would succeed in any message.
      run({c.text, input, Outcome::kHard, *c.text ? c.text : "empty integer"});
    }
  }
}

TEST(XmlReader, Reals) {
  struct RealCase {
    const char* text;
    const char* expected;
  };
  // Hexadecimal reals need an exponent: "0x1.8p1" is 1.5 times 2, or 3, while "0x1.8" fails. An
  // underscore may stand between digits or after the 0x prefix, but not doubled, first or last. A
  // value too small becomes zero and keeps its sign; one too large, such as 1e400, is an error.
  const RealCase cases[] = {
      {"NaN", "rnan"},
      {"nan", "rnan"},
      {"-Infinity", "r-inf"},
      {"+inf", "rinf"},
      {"INF", "rinf"},
      {"0x1.8p1", "r3"},
      {"-0X1P-2", "r-0.25"},
      {"0x_1p4", "r16"},
      {"1_000.5", "r1000.5"},
      {"1e1_0", "r10000000000"},
      {"1e-400", "r0"},
      {"-1e-400", "r-0"},
      {"4.9406564584124654e-324", "r4.9406564584124654e-324"},
      {"1.7976931348623157e308", "r1.7976931348623157e+308"},
      {".5", "r0.5"},
      {"5.", "r5"},
      {"1E3", "r1000"},
      {"0.1", "r0.10000000000000001"},
      {"1e400", nullptr},
      {"-1e400", nullptr},
      {"0x1p99999", nullptr},
      {"0x1.8", nullptr},
      {"-nan", nullptr},
      {"1__0", nullptr},
      {"_1", nullptr},
      {"1_", nullptr},
      {"1_.5", nullptr},
      {" 1", nullptr},
      {"", nullptr},
      {"1e", nullptr},
      {"e5", nullptr},
      {"1.5f", nullptr},
      {"infinit", nullptr},
  };
  for (const auto& c : cases) {
    std::string input = doc("<real>" + std::string(c.text) + "</real>");
    if (c.expected) {
      run({c.text, input, Outcome::kOk, c.expected});
    } else {
      // All failing texts share this one fragment, so the cases prove that the text is refused and
      // not which message it gets.
      run({c.text, input, Outcome::kHard, "real"});
    }
  }
}

TEST(XmlReader, Booleans) {
  // The comment passes because the filter has removed it before expect_empty() looks. A single
  // space is text and fails, although the same space would be ignored in an array.
  const Case cases[] = {
      {"empty tag", doc("<true/>"), Outcome::kOk, "T"},
      {"start and end", doc("<false></false>"), Outcome::kOk, "F"},
      {"comment inside", doc("<true><!-- c --></true>"), Outcome::kOk, "T"},
      {"space inside", doc("<true> </true>"), Outcome::kHard, "text inside the true element"},
      {"child inside", doc("<false><a/></false>"), Outcome::kHard, "element inside the false element"},
  };
  for (const auto& c : cases) run(c);
}

TEST(XmlReader, DataText) {
  // Line breaks and indentation are dropped before decoding, including the CR, which arrives as an
  // escape pair and is undone first. "AR==" decodes to 01 like "AQ==": the low four bits of R do
  // not belong to a byte and are not checked. Missing padding is an error, reported for "AQI" at
  // position 3, just past its last character.
  const Case cases[] = {
      {"lines and indentation", doc("<data>\n\t\tAQID\n  BAUG\r\n</data>"), Outcome::kOk, "<010203040506>"},
      {"padding", doc("<data>AQI=</data>"), Outcome::kOk, "<0102>"},
      {"two pads", doc("<data>AQ==</data>"), Outcome::kOk, "<01>"},
      {"unused bits not checked", doc("<data>AR==</data>"), Outcome::kOk, "<01>"},
      {"missing pad", doc("<data>AQ=</data>"), Outcome::kHard, "illegal base64 data at input byte"},
      {"no padding", doc("<data>AQI</data>"), Outcome::kHard, "illegal base64 data at input byte 3"},
      {"bad character", doc("<data>AQ*D</data>"), Outcome::kHard, "illegal base64 data at input byte 2"},
      {"data after pad", doc("<data>AQ==AQID</data>"), Outcome::kHard, "illegal base64"},
      {"empty", doc("<data></data>"), Outcome::kOk, "<>"},
  };
  for (const auto& c : cases) run(c);
}

// Follows characters through filter, tokenizer and unescaping by each route they can take: raw
// text, CDATA, attributes and references. The same character can fare differently, as CR LF does:
// it is kept in text but becomes LF in CDATA.
TEST(XmlReader, StringContent) {
  // A raw U+0001 in CDATA fails in both versions, by different hands: for 1.0 the filter names the
  // character, while for 1.1 the filter lets it pass and the tokenizer, working by 1.0 rules,
  // calls it a syntax error. NUL is built with std::string(1, '\0') because a plain literal would
  // end there.
  const Case cases[] = {
      {"child element skipped", doc("<string>a<b>x</b>c</string>"), Outcome::kOk, "s\"ac\""},
      {"cdata", doc("<string>a<![CDATA[<&>]]>b</string>"), Outcome::kOk, "s\"a<&>b\""},
      {"comment vanishes", doc("<string>a<!-- x -->b</string>"), Outcome::kOk, "s\"ab\""},
      {"entities", doc("<string>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</string>"), Outcome::kOk, "s\"<>&'\"AB\""},
      {"unknown entity", doc("<string>&nbsp;</string>"), Outcome::kHard, "invalid entity &nbsp;"},
      {"entity without semicolon", doc("<string>&amp</string>"), Outcome::kHard, "malformed entity reference"},
      {"bare ampersand", doc("<string>a & b</string>"), Outcome::kHard, "XML syntax error"},
      {"no trimming", doc("<string>  a \n b  </string>"), Outcome::kOk, "s\"  a \n b  \""},
      {"crlf kept", doc("<string>a\r\nb\rc</string>"), Outcome::kOk, "s\"a\r\nb\rc\""},
      {"crlf in cdata becomes lf", doc("<string><![CDATA[a\r\nb\rc]]></string>"), Outcome::kOk, "s\"a\nb\nc\""},
      {"raw control 1.0", doc("<string>a\x01z</string>"), Outcome::kOk, "s\"a\x01z\""},
      {"raw control 1.1", doc11("<string>a\x01z</string>"), Outcome::kOk, "s\"a\x01z\""},
      {"raw nul", doc("<string>a" + std::string(1, '\0') + "z</string>"), Outcome::kOk,
       "s\"a" + std::string(1, '\0') + "z\""},
      {"control in cdata 1.0", doc("<string><![CDATA[\x01]]></string>"), Outcome::kHard, "U+0001 not allowed in XML 1.0"},
      {"control in cdata 1.1", doc11("<string><![CDATA[\x01]]></string>"), Outcome::kHard, "XML syntax error"},
      {"control in attribute 1.0", doc("<string a=\"\x01\">x</string>"), Outcome::kHard, "U+0001 not allowed"},
      {"control in attribute 1.1", doc11("<string a=\"\x01\">x</string>"), Outcome::kHard, "XML syntax error"},
      {"ref to U+0001 in 1.1", doc11("<string>&#1;</string>"), Outcome::kOk, "s\"\x01\""},
      {"ref to U+0001 in 1.0", doc("<string>&#1;</string>"), Outcome::kHard, "character reference &#1; not allowed in XML 1.0"},
      {"ref to U+0000 in 1.1", doc11("<string>&#x0;</string>"), Outcome::kOk, "s\"" + std::string(1, '\0') + "\""},
      {"ref to U+0000 in 1.0", doc("<string>&#0;</string>"), Outcome::kHard, "&#0;"},
      {"ref to CR", doc("<string>&#13;</string>"), Outcome::kOk, "s\"\r\""},
      {"ref to CR 1.1", doc11("<string>&#xD;</string>"), Outcome::kOk, "s\"\r\""},
      {"ref too large", doc("<string>&#x110000;</string>"), Outcome::kHard, "XML syntax error"},
      {"U+E000 kept", doc("<string>\xEE\x80\x80<![CDATA[\xEE\x80\x80]]>&#xE000;</string>"), Outcome::kOk,
       "s\"\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80\""},
      {"escape look-alike kept", doc("<string>\xEE\x80\x80\xEE\x84\x81</string>"), Outcome::kOk,
       "s\"\xEE\x80\x80\xEE\x84\x81\""},
      {"1.1 NEL after CR in attribute", doc11("<string a=\"x\r\xC2\x85y\">v</string>"), Outcome::kOk, "s\"v\""},
      {"invalid UTF-8 in string", doc("<string>a\xC3</string>"), Outcome::kHard, "invalid UTF-8"},
      {"U+FFFE", doc("<string>\xEF\xBF\xBE</string>"), Outcome::kHard, "U+FFFE"},
      {"]]> in text", doc("<string>a]]>b</string>"), Outcome::kHard, "\"]]>\" in character data"},
  };
  // The look-alike case feeds U+E000 U+E101, the very pair that stands for U+0001. The filter
  // doubles the marker, giving U+E000 U+E000 U+E101, and unescaping turns that back into the two
  // original characters.
  for (const auto& c : cases) run(c);
}

// Pins down where soft turns into hard. Without a declaration a failure stays soft until the start
// tag of a known root has been read: "<plis" cut short is soft, but "<plist><dict" cut short is
// hard. With a declaration even the first byte can fail hard.
TEST(XmlReader, SoftAndHardFailures) {
  // The second UTF-16 case passes its length, 6, so that the NUL bytes get into the string. Its
  // "<" opens a tag, and the NUL behind it is refused there, because raw controls are accepted in
  // text alone. In the unclosed DOCTYPE the ">" belongs to the entity inside the bracket, so the
  // declaration never ends.
  const Case cases[] = {
      {"html without declaration", "<html><body/></html>", Outcome::kSoft, "unknown element \"html\""},
      {"html with declaration", std::string(kDecl) + "<html/>", Outcome::kHard, "unknown element \"html\""},
      {"invalid UTF-8 without declaration", "\xFF\xFE{a=b;}", Outcome::kSoft, "invalid UTF-8"},
      {"invalid UTF-8 with declaration", std::string(kDecl) + "\xFF", Outcome::kHard, "invalid UTF-8"},
      {"text plist", "{ a = b; }", Outcome::kSoft, "text before the root element"},
      {"text with declaration", std::string(kDecl) + "{ a = b; }", Outcome::kHard, "after the XML declaration"},
      {"gnustep typed value", "<*I5>", Outcome::kSoft, "XML syntax error"},
      {"hex data", "<0fbd7778>", Outcome::kSoft, "XML syntax error"},
      {"whitespace only", "  \n ", Outcome::kSoft, "unexpected end of input"},
      {"declaration only", std::string(kDecl), Outcome::kHard, "unexpected end of input"},
      {"unknown element inside root", "<array><html/></array>", Outcome::kHard, "unknown element \"html\""},
      {"truncated inside root", "<array><true/>", Outcome::kHard, "unexpected end of input"},
      {"truncated tag", "<plist><dict", Outcome::kHard, "unexpected end of input"},
      {"truncated root start tag", "<plis", Outcome::kSoft, "unexpected end of input"},
      {"lt in unterminated attribute", "<plist a=\"x><true/></plist>", Outcome::kSoft, "\"<\" in attribute value"},
      {"unterminated attribute", "<plist a=\"x", Outcome::kSoft, "unexpected end of input"},
      {"unterminated attribute inside root", "<array><true a='", Outcome::kHard, "unexpected end of input"},
      {"unterminated cdata", "<string><![CDATA[abc", Outcome::kHard, "unexpected end of input"},
      {"unterminated PI", "<array><?pi abc", Outcome::kHard, "unexpected end of input"},
      {"mismatched end tag", doc("<array></dict>"), Outcome::kHard, "closed by </dict>"},
      {"utf-16 with bom", "\xFF\xFE<\0p\0", Outcome::kSoft, "invalid UTF-8"},
      {"utf-16 without bom", std::string("<\0p\0l\0", 6), Outcome::kSoft, "U+0000 not allowed"},
      {"unclosed comment", std::string(kDecl) + "<!-- x", Outcome::kHard, "unterminated XML comment"},
      {"unclosed doctype", "<!DOCTYPE plist [ <!ENTITY x 'y'>", Outcome::kSoft, "unterminated XML markup"},
      {"reserved PI later", "<?pi?><?xml version=\"1.0\"?><true/>", Outcome::kSoft, "reserved"},
      {"duplicate attribute", "<plist a='1' a='2'><true/></plist>", Outcome::kSoft, "repeated"},
      {"attribute without quotes", "<plist a=1><true/></plist>", Outcome::kSoft, "unquoted"},
      {"lt in attribute", "<plist a='<'><true/></plist>", Outcome::kSoft, "\"<\" in attribute"},
      {"attributes without space", "<plist a='1'b='2'><true/></plist>", Outcome::kSoft, "expected whitespace"},
      {"space after <", "< plist><true/></plist>", Outcome::kSoft, "expected a name"},
      {"name starting with a digit", "<1plist/>", Outcome::kSoft, "expected a name"},
      {"non-ASCII element name", "<\xc3\xa9l\xc3\xa9ment/>", Outcome::kSoft, "unknown element \"\xc3\xa9l\xc3\xa9ment\""},
      {"stray end tag", "</plist>", Outcome::kSoft, "unexpected end tag"},
      {"space before > of end tag", doc("<array></array >"), Outcome::kOk, "[]"},
      {"junk in end tag", doc("<array></array x>"), Outcome::kHard, "invalid character in end tag"},
      {"slash without >", doc("<true/ >"), Outcome::kHard, "expected \">\" after \"/\""},
      {"markup declaration inside", doc("<array><!ELEMENT x></array>"), Outcome::kOk, "[]"},
  };
  for (const auto& c : cases) run(c);
}

TEST(XmlReader, DeclarationAndVersion) {
  // The reported version is the one in the input, or 1.0 when there is no declaration, even though
  // the filter hands on 1.0 in both cases.
  auto v11 = read_xml(as_bytes(doc11("<true/>")));
  ASSERT_TRUE(v11) << v11.error().text();
  EXPECT_EQ(v11->version, "1.1");
  auto none = read_xml(as_bytes("<true/>"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->version, "1.0");
  auto v10 = read_xml(as_bytes(doc("<true/>")));
  ASSERT_TRUE(v10);
  EXPECT_EQ(v10->version, "1.0");

  // Order matters in a declaration: version, then encoding, then standalone, the last two
  // optional. In the unclosed value case "?>" is found first, regardless of the open quotation
  // mark, so the message is about the value and not about the end of input. The entity case shows
  // that dropping a DOCTYPE drops its entities too: &e; stays unknown.
  const Case cases[] = {
      {"apostrophes and standalone", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><true/>", Outcome::kOk, "T"},
      {"spaces around =", "<?xml version = \"1.0\"  encoding = \"utf-8\" ?><true/>", Outcome::kOk, "T"},
      {"standalone no", "<?xml version=\"1.1\" standalone=\"no\"?><true/>", Outcome::kOk, "T"},
      {"utf8 without hyphen", "<?xml version=\"1.0\" encoding=\"utf8\"?><true/>", Outcome::kHard,
       "unsupported encoding \"utf8\""},
      {"utf-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><true/>", Outcome::kHard, "\"UTF-16\""},
      {"standalone before encoding", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><true/>",
       Outcome::kHard, "encoding repeated or after standalone"},
      {"encoding twice", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?><true/>", Outcome::kHard,
       "encoding repeated"},
      {"standalone twice", "<?xml version=\"1.0\" standalone=\"yes\" standalone=\"yes\"?><true/>", Outcome::kHard,
       "standalone repeated"},
      {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?><true/>", Outcome::kHard, "\"maybe\""},
      {"no version", "<?xml encoding=\"UTF-8\"?><true/>", Outcome::kHard, "version must come first"},
      {"no whitespace", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><true/>", Outcome::kHard, "missing whitespace"},
      {"version 2.0", "<?xml version=\"2.0\"?><true/>", Outcome::kHard, "unsupported version \"2.0\""},
      {"unknown pseudo-attribute", "<?xml version=\"1.0\" foo=\"1\"?><true/>", Outcome::kHard, "\"foo\""},
      {"missing =", "<?xml version \"1.0\"?><true/>", Outcome::kHard, "missing \"=\""},
      {"missing mark", "<?xml version=1.0?><true/>", Outcome::kHard, "missing quotation mark"},
      {"unclosed value", "<?xml version=\"1.0?><true/>", Outcome::kHard, "unterminated value"},
      {"non-ASCII value", "<?xml version=\"1.\xC3\xA9\"?><true/>", Outcome::kHard, "non-ASCII"},
      {"unterminated declaration", "<?xml version=\"1.0\"", Outcome::kHard, "end of input before \"?>\""},
      {"xml-stylesheet PI is no declaration", "<?xml-stylesheet href='a'?><true/>", Outcome::kOk, "T"},
      {"doctype vanishes",
       std::string(kDecl) + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://x/y.dtd\"><true/>",
       Outcome::kOk, "T"},
      {"internal subset vanishes",
       std::string(kDecl) + "<!DOCTYPE plist [ <!ENTITY e \"v\"> <!ELEMENT a (b)> ]><string>x</string>",
       Outcome::kOk, "s\"x\""},
      {"declared entity stays unknown",
       std::string(kDecl) + "<!DOCTYPE plist [ <!ENTITY e \"v\"> ]><string>&e;</string>", Outcome::kHard,
       "invalid entity &e;"},
      {"empty comment and double hyphen", "<!----><!-- a -- b --><true/>", Outcome::kOk, "T"},
      {"comment opener then > does not close", "<!-->x--><true/>", Outcome::kOk, "T"},
  };
  for (const auto& c : cases) run(c);
}

TEST(XmlPrefilter, PassesVersion11DeclarationAs10) {
  // The byte-order mark and the blank lines must not show up in the output, which starts with the
  // declaration itself.
  const std::string input = "\xEF\xBB\xBF\n\n<?xml version='1.1'?><a/>";
  auto f = detail::XmlPrefilter::open(as_bytes(input));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->has_declaration());
  EXPECT_EQ(f->version(), "1.1");
  std::string out;
  // Three bytes force read() to resume in the middle of things. The output is 25 bytes: the
  // declaration's 21 fill seven calls, "<a/" the eighth, and the ninth brings the last byte.
  std::uint8_t buf[3];
  while (std::size_t n = f->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(out, "<?xml version='1.0'?><a/>");
  ASSERT_TRUE(f->error());
  // The end of the input is reported through error() as well, so its kind is what tells a complete
  // read from a failed one.
  EXPECT_EQ(f->error()->kind(), ErrorKind::kEndOfStream);
  // With no capacity the call returns 0 without doing anything, so 0 says nothing about the end in
  // that case.
  EXPECT_EQ(f->read(buf, 0), 0u);
}

TEST(XmlPrefilter, EscapePairs) {
  // One input with CR LF in three places. In text the CR becomes U+E000 U+E10D and the LF stays;
  // in the attribute and in the CDATA section the two shrink to one LF.
  const std::string input = "a\x01\r\n\xEE\x80\x80<x y='\r\n'/><![CDATA[\r\n]]>";
  auto f = detail::XmlPrefilter::open(as_bytes(input));
  ASSERT_TRUE(f);
  std::string out;
  std::uint8_t buf[4096];
  while (std::size_t n = f->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(out, "a\xEE\x80\x80\xEE\x84\x81\xEE\x80\x80\xEE\x84\x8D\n\xEE\x80\x80\xEE\x80\x80<x y='\n'/><![CDATA[\n]]>");
  auto back = detail::unescape_controls(out);
  ASSERT_TRUE(back);
  // Seven bytes are compared: "a", U+0001, CR, LF and the three bytes of U+E000. Further on the
  // strings differ, since the line ends in the attribute and the CDATA section cannot be restored.
  EXPECT_EQ(back->substr(0, 7), "a\x01\r\n\xEE\x80\x80");
}

TEST(XmlPrefilter, LineEndsOutsideCharacterData) {
  auto filtered = [](const std::string& input) {
    auto f = detail::XmlPrefilter::open(as_bytes(input));
    // ASSERT_TRUE cannot be used here: it returns without a value, and this lambda returns a
    // string.
    EXPECT_TRUE(f);
    std::string out;
    std::uint8_t buf[64];
    while (std::size_t n = f->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  };
  // In version 1.1 a CR followed by U+0085 counts as a single line end, so one LF comes out, as it
  // does for the lone CR further on.
  EXPECT_EQ(filtered("<?xml version='1.1'?><a b='x\r\xC2\x85y\rz'/>"), "<?xml version='1.0'?><a b='x\ny\nz'/>");
  // Version 1.0 keeps U+0085 as a character of its own.
  EXPECT_EQ(filtered("<a b='x\r\xC2\x85y'/>"), "<a b='x\n\xC2\x85y'/>");
  EXPECT_EQ(filtered("<?p a\r\nb?>"), "<?p a\nb?>");
}

TEST(XmlPrefilter, UnescapeControls) {
  EXPECT_EQ(*detail::unescape_controls("plain"), "plain");
  EXPECT_EQ(*detail::unescape_controls("\xEE\x80\x80\xEE\x80\x80"), "\xEE\x80\x80");
  // U+E100 minus 0xE100 is 0, so the pair yields a NUL byte; the expected string is built by count
  // to hold it.
  EXPECT_EQ(*detail::unescape_controls("\xEE\x80\x80\xEE\x84\x80"), std::string(1, '\0'));
  EXPECT_FALSE(detail::unescape_controls("a\xEE\x80\x80"));               // marker at the end
  // The literal is split because "a" is a hexadecimal digit and would otherwise be read as part of
  // the \x80 escape.
  EXPECT_FALSE(detail::unescape_controls("\xEE\x80\x80" "a"));            // marker then anything else
  EXPECT_FALSE(detail::unescape_controls("\xEE\x80\x80\xEE\x84\x89"));    // TAB is never escaped
  EXPECT_FALSE(detail::unescape_controls("\xEE\x80\x80\xEE\x84\xA0"));    // U+E120 is out of range
}

// Uses inputs far deeper or wider than real documents to show that the reader fails or finishes
// without exhausting the stack.
TEST(XmlReader, NestingLimit) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<array>";
    for (int i = 0; i < levels; ++i) s += "</array>";
    return s;
  };
  // The plist element that doc() adds is the root and takes no level, so the full kMaxNestingDepth
  // arrays fit inside it.
  auto ok = read_xml(as_bytes(doc(nested(kMaxNestingDepth))));
  EXPECT_TRUE(ok) << ok.error().text();
  auto deep = read_xml(as_bytes(doc(nested(kMaxNestingDepth + 1))));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(is_malformed(deep.error()));
  EXPECT_NE(deep.error().text().find("nesting deeper than 512 levels"), std::string::npos);
  // There is no declaration, yet the failure is hard, because the outermost array is a known root.
  // Parsing stops at the limit, long before the 100000 tags are used up.
  auto huge = read_xml(as_bytes(nested(100000)));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(is_malformed(huge.error()));
  std::string plists;
  // No end tags are needed: each plist but the outermost counts as a level, so the limit is
  // reached first. Were inner ones not counted, this input would recurse 100000 deep.
  for (int i = 0; i < 100000; ++i) plists += "<plist>";
  // Many attributes on one tag: the repeat check stays linear.
  std::string attrs = "<plist";
  // The names run from a0 to a99999 and are all different, so none may be reported as repeated.
  for (int i = 0; i < 100000; ++i) attrs += " a" + std::to_string(i) + "=''";
  attrs += "><true/></plist>";
  auto wide = read_xml(as_bytes(attrs));
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_EQ(describe(wide->root), "T");
  auto hp = read_xml(as_bytes(plists));
  ASSERT_FALSE(hp);
  EXPECT_TRUE(is_malformed(hp.error()));
  // Deep children of a string are skipped without recursion.
  std::string deep_string = "<string>a";
  for (int i = 0; i < 100000; ++i) deep_string += "<b>";
  for (int i = 0; i < 100000; ++i) deep_string += "</b>";
  deep_string += "z</string>";
  auto s = read_xml(as_bytes(deep_string));
  ASSERT_TRUE(s) << s.error().text();
  // The text on both sides of the skipped children is joined, and neither the depth limit nor the
  // stack is touched.
  EXPECT_EQ(describe(s->root), "s\"az\"");
}

// Writes one tree holding every kind of value used here in five combinations of style, indent and
// version, and expects the same tree back each time.
TEST(XmlReader, ReadsWhatTheWritersWrite) {
  Dictionary inner;
  // The length is given because the text contains a NUL, at which a plain literal would end. The
  // 16 bytes are eleven single characters, three for U+E000, the NUL and the "z".
  inner.add("ctrl", make_string(std::string("a\x01\x1b\t\r\n'\"&<>\xEE\x80\x80\0z", 16)));
  inner.add("\xc3\xa9", make_real(0.1));
  Dictionary d;
  // A negative number and the largest unsigned 64-bit number, so that both integer forms make the
  // trip.
  d.add("arr", Value(Array{{make_int(-5), make_uint(18446744073709551615u), make_bool(true), make_bool(false)}}));
  // 200 bytes make 268 characters of base64, long enough to matter if a style breaks its data into
  // lines; the reader drops such breaks.
  d.add("data", make_data(Bytes(200, 0xAB)));
  d.add("date", testing::date_at(978307200));
  d.add("dict", Value(std::move(inner)));
  d.add("empty", Value(Dictionary{}));
  // Negative zero is left out: the tag and direct writers write every zero as "0.0".
  d.add("reals", Value(Array{{make_real(1e21), make_real(1e-300), make_real(123456.789), make_real(-2.5e-7)}}));
  d.add("uid", Value(Uid{42}));  // keys in byte order: the writers sort them
  const Value root(std::move(d));
  // Taken once, before the loop, so that every style is measured against the same text.
  const std::string expected = describe(root);
  struct Style {
    XmlStyle style;
    const char* indent;
    const char* version;
  };
  for (Style s : {Style{XmlStyle::kIndent, "\t", "1.1"}, Style{XmlStyle::kIndent, "", "1.1"},
                  Style{XmlStyle::kTag, "\t", "1.0"}, Style{XmlStyle::kTag, "", "1.0"},
                  Style{XmlStyle::kDirect, "", "1.0"}}) {
    Bytes out;
    BytesWriter w(out);
    auto wr = write_xml(root, w, s.style, s.indent, s.version);
    ASSERT_TRUE(wr) << wr.error().text();
    auto r = read_xml(out);
    // The message includes the written document, since the fault may lie with the writer as much
    // as with the reader.
    ASSERT_TRUE(r) << static_cast<int>(s.style) << ": " << r.error().text() << "\n" << as_chars(out);
    EXPECT_EQ(describe(r->root), expected) << static_cast<int>(s.style) << " indent '" << s.indent << "'";
  }
}

// Any text the XML 1.1 character set allows survives every writer and the
// reader unchanged: controls, CR, the private escape marker and its look-
// alikes, markup characters and characters beyond U+FFFF.
TEST(XmlReader, RandomTextsSurviveEveryWriter) {
  // Joined at random, the pieces form troublesome neighbours. U+E000 followed by U+E10D looks like
  // an escaped CR, and "]" before "]]>" tests the search for the end of a CDATA section. "&amp;"
  // must come back as five characters, not as one ampersand.
  const std::vector<std::string> pieces = {"a", "Z", " ", "\t", "\n", "\r", "\r\n", std::string(1, '\0'), "\x01", "\x1b",
                                           "\x7f", "<", ">", "&", "\"", "'", "]]>", "]", "&amp;", "\xc2\x85",
                                           "\xe2\x80\xa8", "\xee\x80\x80", "\xee\x84\x8d", "\xc3\xa9",
                                           "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "<!--", "<![CDATA["};
  // The standard fixes the sequence std::mt19937 produces for a seed, so the same texts are tried
  // on each run.
  std::mt19937 rng(2026);
  struct Style {
    XmlStyle style;
    const char* indent;
    const char* version;
  };
  const Style styles[] = {{XmlStyle::kIndent, "\t", "1.1"}, {XmlStyle::kTag, "\t", "1.0"}, {XmlStyle::kDirect, "", "1.0"}};
  for (int i = 0; i < 300; ++i) {
    std::string text;
    // Joins 0 to 11 pieces; with none, the empty text is tried as key and as string.
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) text += pieces[rng() % pieces.size()];
    // The same text serves as key and as value, so both ways through element_text() are covered.
    const Value v = testing::dict({{text, make_string(text)}});
    for (const Style& s : styles) {
      Bytes out;
      BytesWriter w(out);
      ASSERT_TRUE(write_xml(v, w, s.style, s.indent, s.version));
      auto r = read_xml(out);
      ASSERT_TRUE(r) << r.error().text() << "\n" << as_chars(out);
      // The single entry leaves no room for a different order, so the plain description can be
      // compared.
      EXPECT_EQ(describe(r->root), describe(v)) << static_cast<int>(s.style) << "\n" << as_chars(out);
    }
  }
}

TEST(XmlReader, RandomTreesSurviveEveryWriter) {
  // The list includes CF$UID, the key that can turn a dict into a uid, and an "e" with a combining
  // accent next to the precomposed letter: the two must stay distinct.
  const std::vector<std::string> texts = {"a", "key", " ", "\t", "\r\n", "\x01", "<&>", "]]>", "\xc3\xa9", "e\xcc\x81",
                                          "\xee\x80\x80", "\xf0\x9f\x98\x80", "CF$UID"};
  std::mt19937 rng(1104);
  for (int i = 0; i < 150; ++i) {
    const Value v = testing::random_tree(rng, texts);
    // Here each style gets the same tab indent and version 1.1, whereas the test above pairs
    // styles with settings of their own.
    for (XmlStyle style : {XmlStyle::kIndent, XmlStyle::kTag, XmlStyle::kDirect}) {
      Bytes out;
      BytesWriter w(out);
      ASSERT_TRUE(write_xml(v, w, style, "\t", "1.1"));
      auto r = read_xml(out);
      ASSERT_TRUE(r) << r.error().text() << "\n" << as_chars(out);
      // The writers sort the keys and a random tree need not be sorted, so both sides are
      // described in sorted order before they are compared.
      EXPECT_EQ(testing::describe_sorted(r->root), testing::describe_sorted(v)) << as_chars(out);
    }
  }
}

}  // namespace
}  // namespace tobrin::plist
