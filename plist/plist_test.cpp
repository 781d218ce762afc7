#include "plist/plist.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/record.h"

namespace tobrin::plist {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const std::string kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

TEST(Decode, EmptyInputIsMalformedWithEmptyFormat) {
  auto r = decode(Bytes{});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(is_malformed(r.error()));
  EXPECT_EQ(r.error().find<Malformed>()->format, "");
  EXPECT_EQ(r.error().text(), "plist: malformed property list in form \"\": plist: empty input");
}

TEST(Decode, BinaryNeedsTheFull41ByteWindow) {
  Bytes doc = MUST(encode(Value(Dictionary{}), EncodeOptions{}));
  ASSERT_EQ(doc.size(), 42u);
  Decoded d = MUST(decode(doc));
  EXPECT_EQ(d.format, Format::kBinary);
  EXPECT_EQ(d.xml_version, "");

  // 41 bytes beginning "bplist0" are taken as binary, and fail as binary.
  Bytes cut(doc.begin(), doc.begin() + 41);
  auto r41 = decode(cut);
  ASSERT_FALSE(r41.has_value());
  ASSERT_NE(r41.error().find<Malformed>(), nullptr);
  EXPECT_EQ(r41.error().find<Malformed>()->format, "binary");

  // 40 bytes never reach the binary reader.
  cut.pop_back();
  auto r40 = decode(cut);
  ASSERT_FALSE(r40.has_value());
  const Malformed* m = r40.error().find<Malformed>();
  EXPECT_TRUE(m == nullptr || m->format != "binary") << r40.error().text();
}

TEST(Decode, XmlVersionIsReported) {
  Decoded with = MUST(decode(bytes_of(
      "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><string>x</string></plist>")));
  EXPECT_EQ(with.format, Format::kXml);
  EXPECT_EQ(with.xml_version, "1.1");
  EXPECT_EQ(with.root.as<String>().value, "x");
  Decoded without = MUST(decode(bytes_of("<plist version=\"1.0\"><true/></plist>")));
  EXPECT_EQ(without.format, Format::kXml);
  EXPECT_EQ(without.xml_version, "1.0");
  EXPECT_FALSE(without.lax);
}

TEST(Decode, BrokenXmlIsTheXmlReadersFailure) {
  auto r = decode(bytes_of(kXmlHead + "<plist version=\"1.0\"><integer>x</integer></plist>"));
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().find<Malformed>(), nullptr);
  EXPECT_EQ(r.error().find<Malformed>()->format, "XML");
}

TEST(Decode, TextFormsAndLaxMode) {
  struct Rec {
    std::int64_t n = 0;
    static constexpr auto plist_fields() { return std::tuple{field("n", &Rec::n)}; }
  };
  // OpenStep stores every scalar as text, so lax mode lets "12" fill an integer.
  Decoded open = MUST(decode(bytes_of("{ n = 12; }")));
  EXPECT_EQ(open.format, Format::kOpenStep);
  EXPECT_TRUE(open.lax);
  Rec r;
  EXPECT_EQ(MUST(unmarshal(bytes_of("{ n = 12; }"), r)), Format::kOpenStep);
  EXPECT_EQ(r.n, 12);
  Decoded gnu = MUST(decode(bytes_of("{ n = <*I12>; }")));
  EXPECT_EQ(gnu.format, Format::kGnuStep);
  EXPECT_FALSE(gnu.lax);
  // A GNUStep document leaves lax off: text does not fill an integer there.
  struct Text {
    std::int64_t m = 0;
    static constexpr auto plist_fields() { return std::tuple{field("m", &Text::m)}; }
  };
  Text t;
  EXPECT_FALSE(unmarshal(bytes_of("{ n = <*I12>; m = \"12\"; }"), t).has_value());
  // Input no reader accepts fails with the last reader's error.
  auto none = decode(bytes_of("{ unterminated"));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(is_malformed(none.error()));
}

TEST(Encode, FormatsAndXmlVersionCheck) {
  Dictionary d;
  d.add("a", make_int(1));
  const Value v(d);
  for (Format f : {Format::kNotSet, Format::kBinary}) {
    Bytes out = MUST(encode(v, EncodeOptions{f}));
    EXPECT_EQ(std::string(as_chars(out).substr(0, 8)), "bplist00");
  }
  auto bad = encode(v, EncodeOptions{Format::kXml, "", "1.2", XmlStyle::kIndent});
  ASSERT_FALSE(bad.has_value());
  for (XmlStyle s : {XmlStyle::kTag, XmlStyle::kDirect}) {
    EXPECT_TRUE(encode(v, EncodeOptions{Format::kXml, "", "1.2", s}).has_value());
  }
  // Unknown styles behave as the indent writer, version check included.
  EXPECT_FALSE(encode(v, EncodeOptions{Format::kXml, "", "1.2", static_cast<XmlStyle>(9)}).has_value());
  auto unknown = encode(v, EncodeOptions{static_cast<Format>(7)});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "plist: unknown format 7");
}

TEST(EncodePlist, KindsAndErrors) {
  Dictionary d;
  d.add("k", make_string("v"));
  Bytes bin = MUST(encode_plist(Value(d), Encoding::kBinary));
  EXPECT_EQ(std::string(as_chars(bin).substr(0, 7)), "bplist0");
  Bytes xml = MUST(encode_plist(Value(d), Encoding::kXml));
  EXPECT_NE(std::string(as_chars(xml)).find("\t<dict>\n\t\t<key>k</key>"), std::string::npos);
  auto bad = encode_plist(Value(d), static_cast<Encoding>(2));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "plist: unknown encoding kind 2");
  struct Rec {
    std::string k;
    static constexpr auto plist_fields() { return std::tuple{field("k", &Rec::k)}; }
  };
  EXPECT_FALSE(encode_plist(Rec{"v"}, static_cast<Encoding>(2)).has_value());
  EXPECT_EQ(MUST(encode_plist(Rec{"v"}, Encoding::kBinary)), bin);
  EXPECT_EQ(MUST(encode_plist(Rec{"v"}, Encoding::kXml)), xml);
}

TEST(DecodePlist, SameContentInEveryFormAndMapNeedsDictionary) {
  Dictionary d;
  d.add("n", make_uint(3));
  for (Encoding e : {Encoding::kBinary, Encoding::kXml}) {
    Dictionary m = MUST(decode_plist_map(MUST(encode_plist(Value(d), e))));
    EXPECT_EQ(m.find("n")->as<Integer>().value, 3u);
  }
  Array a;
  a.items.push_back(make_int(1));
  auto r = decode_plist_map(MUST(encode_plist(Value(a), Encoding::kBinary)));
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().find<TypeMismatch>(), nullptr);
  EXPECT_EQ(r.error().text(), "plist: decode: plist: cannot decode array into value of type dictionary");
}

// Until a reader or merge removes them, a repeated key stays where it was
// added and lookups see its last value.
TEST(Dictionary, KeepsAddedOrderAndFindsTheLastValue) {
  Dictionary d;
  d.add("b", make_int(1));
  d.add("a", make_int(2));
  d.add("b", make_int(3));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "b"}));
  ASSERT_NE(d.find("b"), nullptr);
  EXPECT_EQ(d.find("b")->as<Integer>().value, 3u);
  EXPECT_EQ(d.find("a")->as<Integer>().value, 2u);
  EXPECT_EQ(d.find("c"), nullptr);
  *d.find("b") = make_int(4);
  EXPECT_EQ(d.entries[0].value.as<Integer>().value, 1u);
  EXPECT_EQ(d.entries[2].value.as<Integer>().value, 4u);
}

TEST(DictionaryOps, SortMergeAndUid) {
  Dictionary d;
  for (const char* k : {"b", "B", "a"}) d.add(k, make_string(k));
  sort_by_key(d);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(d.entries[0].value.as<String>().value, "B");

  // Precomposed and decomposed e-acute normalise equal; raw bytes then decide.
  Dictionary n;
  for (const char* k : {"\xC3\xA9", "f", "e\xCC\x81"}) n.add(k, make_string(k));
  sort_by_normalized_key(n);
  EXPECT_EQ(n.keys(), (std::vector<std::string>{"e\xCC\x81", "\xC3\xA9", "f"}));
  EXPECT_EQ(n.entries[1].value.as<String>().value, "\xC3\xA9");

  Dictionary m;
  m.add("a", make_int(1));
  m.add("b", make_int(2));
  m.add("a", make_int(3));
  merge_duplicate_keys(m);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.entries[0].value.as<Integer>().value, 3u);

  const struct {
    const char* name;
    Value node;
    bool lax;
    bool becomes_uid;
    std::uint64_t uid;
  } cases[] = {
      {"integer", [] { Dictionary u; u.add("CF$UID", make_int(7)); return Value(u); }(), false, true, 7},
      {"signed ignored", [] { Dictionary u; u.add("CF$UID", make_int(-1)); return Value(u); }(), false, true, ~0ull},
      {"second key", [] { Dictionary u; u.add("CF$UID", make_int(7)); u.add("x", make_int(1)); return Value(u); }(),
       false, false, 0},
      {"text strict", [] { Dictionary u; u.add("CF$UID", make_string("12")); return Value(u); }(), false, false, 0},
      {"text lax", [] { Dictionary u; u.add("CF$UID", make_string("12")); return Value(u); }(), true, true, 12},
      {"bad text lax", [] { Dictionary u; u.add("CF$UID", make_string("-1")); return Value(u); }(), true, false, 0},
      {"other key", [] { Dictionary u; u.add("UID", make_int(7)); return Value(u); }(), false, false, 0},
  };
  for (const auto& c : cases) {
    Value v = c.node;
    EXPECT_EQ(dictionary_as_uid(v, c.lax), c.becomes_uid) << c.name;
    if (c.becomes_uid) {
      EXPECT_EQ(v.as<Uid>().value, c.uid) << c.name;
    } else {
      EXPECT_TRUE(v.is<Dictionary>()) << c.name;
    }
  }
}

// A global locale with a decimal comma must not leak into documents.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(Encode, RealsIgnoreTheProcessLocale) {
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  Array a;
  a.items = {make_real(1.5), Value(Real{false, 0.25})};
  Bytes xml = MUST(encode(Value(a), EncodeOptions{Format::kXml}));
  Value back = MUST(decode(xml)).root;
  std::locale::global(old);
  const std::string text(as_chars(xml));
  EXPECT_NE(text.find("<real>1.5</real>"), std::string::npos) << text;
  EXPECT_EQ(back.as<Array>().items[0].as<Real>().value, 1.5);
  EXPECT_EQ(back.as<Array>().items[1].as<Real>().value, 0.25);
}

}  // namespace
}  // namespace tobrin::plist
