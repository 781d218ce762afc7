#include "plist/record.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <list>
#include <unordered_map>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plist/forms.h"

namespace tobrin::plist {
namespace {

using std::chrono::seconds;

struct Inner {
  std::string name;
  std::int32_t level = 0;
  static constexpr auto plist_fields() {
    return std::tuple{field("Name", &Inner::name), field("Level", &Inner::level)};
  }
};

struct Base {
  std::string id;
  std::string shadowed;
  static constexpr auto plist_fields() {
    return std::tuple{field("ID", &Base::id), field("Shadowed", &Base::shadowed)};
  }
};
struct Other {
  std::string same;
  static constexpr auto plist_fields() { return std::tuple{field("Same", &Other::same)}; }
};
struct Other2 {
  std::string same;
  static constexpr auto plist_fields() { return std::tuple{field("Same", &Other2::same)}; }
};

struct Everything {
  bool flag = false;
  std::int8_t i8 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  Bytes blob;
  std::array<std::uint8_t, 4> fixed_blob{};
  std::chrono::sys_seconds when{};
  Uid uid;
  std::vector<std::int32_t> list;
  std::array<std::string, 3> fixed_list{};
  std::map<std::string, std::uint16_t> counts;
  std::optional<std::string> maybe;
  std::unique_ptr<Inner> child;
  Inner nested;
  Value any;
  std::string omitted;
  Base base;
  std::string shadowed;
  Other other;
  Other2 other2;
  static constexpr auto plist_fields() {
    return std::tuple{
        field("Flag", &Everything::flag),
        field("I8", &Everything::i8),
        field("I64", &Everything::i64),
        field("U8", &Everything::u8),
        field("U64", &Everything::u64),
        field("F32", &Everything::f32),
        field("F64", &Everything::f64),
        field("Text", &Everything::text),
        field("Blob", &Everything::blob),
        field("FixedBlob", &Everything::fixed_blob),
        field("When", &Everything::when),
        field("UID", &Everything::uid),
        field("List", &Everything::list),
        field("FixedList", &Everything::fixed_list),
        field("Counts", &Everything::counts),
        field("Maybe", &Everything::maybe),
        field("Child", &Everything::child),
        field("Nested", &Everything::nested),
        field("Any", &Everything::any),
        field("Omitted", &Everything::omitted, kOmitEmpty),
        field("", &Everything::base, kEmbed),
        field("Shadowed", &Everything::shadowed),
        field("", &Everything::other, kEmbed),
        field("", &Everything::other2, kEmbed),
    };
  }
};

Everything sample() {
  Everything e;
  e.flag = true;
  e.i8 = -7;
  e.i64 = -1234567890123;
  e.u8 = 200;
  e.u64 = ~0ull;
  e.f32 = 1.5f;
  e.f64 = -2.25;
  e.text = "h\xC3\xA9llo";
  e.blob = {1, 2, 3};
  e.fixed_blob = {9, 8, 7, 6};
  e.when = std::chrono::sys_seconds(seconds(1700000000));
  e.uid = Uid{42};
  e.list = {1, -2, 3};
  e.fixed_list = {"a", "b", "c"};
  e.counts = {{"x", 1}, {"y", 2}};
  e.maybe = "here";
  e.child = std::make_unique<Inner>(Inner{"kid", 3});
  e.nested = Inner{"nest", 4};
  e.any = make_uint(77);
  e.base = Base{"id-1", "from base"};
  e.shadowed = "outer";
  e.other.same = "first";
  e.other2.same = "second";
  return e;
}

TEST(Record, EncodesEveryKindOfField) {
  Value v = MUST(to_plist_root(sample()));
  const Dictionary& d = v.as<Dictionary>();
  EXPECT_TRUE(d.find("Flag")->as<Boolean>().value);
  EXPECT_EQ(d.find("I8")->as<Integer>(), Integer::from_signed(-7));
  EXPECT_EQ(d.find("U8")->as<Integer>(), Integer::from_unsigned(200));
  EXPECT_EQ(d.find("U64")->as<Integer>(), Integer::from_unsigned(~0ull));
  EXPECT_FALSE(d.find("F32")->as<Real>().wide);
  EXPECT_TRUE(d.find("F64")->as<Real>().wide);
  EXPECT_EQ(d.find("Blob")->as<Data>().value, (Bytes{1, 2, 3}));
  EXPECT_EQ(d.find("FixedBlob")->as<Data>().value, (Bytes{9, 8, 7, 6}));
  EXPECT_TRUE(d.find("When")->is<Date>());
  EXPECT_EQ(d.find("UID")->as<Uid>().value, 42u);  // a UID, not an integer
  EXPECT_EQ(d.find("List")->as<Array>().items.size(), 3u);
  EXPECT_EQ(d.find("Counts")->as<Dictionary>().size(), 2u);
  EXPECT_EQ(d.find("Child")->as<Dictionary>().find("Name")->as<String>().value, "kid");
  EXPECT_EQ(d.find("Any")->as<Integer>().value, 77u);
  EXPECT_EQ(d.find("Omitted"), nullptr);
  // Embedded fields at the outer level; the outer field hides the embedded
  // one; of two embedded at the same depth the later wins.
  EXPECT_EQ(d.find("ID")->as<String>().value, "id-1");
  EXPECT_EQ(d.find("Shadowed")->as<String>().value, "outer");
  EXPECT_EQ(d.find("Same")->as<String>().value, "second");
  std::size_t shadowed = 0;
  for (const auto& e : d) shadowed += e.key == "Shadowed" || e.key == "Same";
  EXPECT_EQ(shadowed, 2u);
}

TEST(Record, RoundTripsThroughBinaryAndBack) {
  Everything in = sample();
  Bytes doc = MUST(encode_plist(in, Encoding::kBinary));
  Everything out;
  ASSERT_TRUE(decode_plist(doc, out).has_value());
  EXPECT_EQ(out.flag, in.flag);
  EXPECT_EQ(out.i8, in.i8);
  EXPECT_EQ(out.i64, in.i64);
  EXPECT_EQ(out.u8, in.u8);
  EXPECT_EQ(out.u64, in.u64);
  EXPECT_EQ(out.f32, in.f32);
  EXPECT_EQ(out.f64, in.f64);
  EXPECT_EQ(out.text, in.text);
  EXPECT_EQ(out.blob, in.blob);
  EXPECT_EQ(out.fixed_blob, in.fixed_blob);
  EXPECT_EQ(out.when, in.when);
  EXPECT_EQ(out.uid, in.uid);
  EXPECT_EQ(out.list, in.list);
  EXPECT_EQ(out.fixed_list, in.fixed_list);
  EXPECT_EQ(out.counts, in.counts);
  EXPECT_EQ(out.maybe, in.maybe);
  ASSERT_NE(out.child, nullptr);
  EXPECT_EQ(out.child->name, "kid");
  EXPECT_EQ(out.nested.level, 4);
  EXPECT_EQ(out.any.as<Integer>().value, 77u);
  EXPECT_EQ(out.base.id, "id-1");
  EXPECT_EQ(out.base.shadowed, "");  // hidden by the outer field
  EXPECT_EQ(out.shadowed, "outer");
  EXPECT_EQ(out.other2.same, "second");
  EXPECT_EQ(out.other.same, "");
}

TEST(Record, OmitEmptyAndNullPointers) {
  struct Opt {
    std::string name;
    std::optional<int> none;
    std::shared_ptr<std::string> null;
    std::vector<std::string*> list;
    static constexpr auto plist_fields() {
      return std::tuple{field("Name", &Opt::name, kOmitEmpty), field("None", &Opt::none),
                        field("Null", &Opt::null), field("List", &Opt::list)};
    }
  };
  std::string a = "a", c = "c";
  Opt o;
  o.list = {&a, nullptr, &c};
  Dictionary d = MUST(to_plist_root(o)).as<Dictionary>();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"List"}));
  EXPECT_EQ(d.find("List")->as<Array>().items.size(), 2u);
  o.name = "x";
  d = MUST(to_plist_root(o)).as<Dictionary>();
  EXPECT_EQ(d.find("Name")->as<String>().value, "x");
}

TEST(Record, EmptyRecordIsAnEmptyDictionaryAndNullIsNothing) {
  struct Empty {
    static constexpr auto plist_fields() { return std::tuple{}; }
  };
  Bytes doc = MUST(encode_plist(Empty{}, Encoding::kBinary));
  EXPECT_EQ(doc.size(), 42u);
  std::unique_ptr<Empty> none;
  auto r = encode_plist(none, Encoding::kBinary);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("nothing to encode"), std::string::npos);
}

TEST(Record, UnsupportedTypes) {
  std::map<int, std::string> int_keys = {{1, "a"}};
  auto r = to_plist(int_keys);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().find<UnsupportedType>(), nullptr);
  EXPECT_NE(r.error().text().find("plist: unsupported type std::map<int"), std::string::npos) << r.error().text();
  struct Named : std::string {
    using std::string::string;
  };
  std::map<Named, int> named = {{Named("k"), 1}};
  EXPECT_TRUE(to_plist(named).has_value());
}

TEST(Record, DecodingRules) {
  auto node = [](std::string_view name) -> Value {
    if (name == "uint 300") return make_uint(300);
    if (name == "int -1") return make_int(-1);
    if (name == "uid 5") return Value(Uid{5});
    if (name == "text 12") return make_string("12");
    return make_bool(true);
  };
  std::uint8_t u8 = 0;
  ASSERT_TRUE(from_plist(node("uint 300"), u8).has_value());
  EXPECT_EQ(u8, 44);  // cut to the width
  std::uint16_t u16 = 0;
  ASSERT_TRUE(from_plist(node("int -1"), u16).has_value());
  EXPECT_EQ(u16, 0xFFFF);
  std::uint64_t u64 = 0;
  ASSERT_TRUE(from_plist(node("uid 5"), u64).has_value());
  EXPECT_EQ(u64, 5u);
  std::int32_t i32 = 0;
  auto strict = from_plist(node("text 12"), i32);
  ASSERT_FALSE(strict.has_value());
  const TypeMismatch* tm = strict.error().find<TypeMismatch>();
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->node_kind, "string");
  EXPECT_EQ(tm->target_type, "int32");
  EXPECT_EQ(strict.error().text(), "plist: cannot decode string into value of type int32");
  ASSERT_TRUE(from_plist(node("text 12"), i32, true).has_value());
  EXPECT_EQ(i32, 12);
  bool b = false;
  EXPECT_FALSE(from_plist(make_uint(1), b).has_value());
}

TEST(Record, LaxStrings) {
  const struct {
    const char* text;
    bool ok;
  } bools[] = {{"1", true}, {"t", true}, {"True", true}, {"FALSE", true}, {"yes", false}, {"", false}};
  for (auto c : bools) {
    bool v = false;
    EXPECT_EQ(from_plist(make_string(c.text), v, true).has_value(), c.ok) << c.text;
  }
  std::int64_t i = 0;
  EXPECT_TRUE(from_plist(make_string("-42"), i, true).has_value());
  EXPECT_EQ(i, -42);
  EXPECT_TRUE(from_plist(make_string("+7"), i, true).has_value());
  EXPECT_EQ(i, 7);
  auto bad = from_plist(make_string("abc"), i, true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "plist: cannot parse \"abc\" as integer");
  EXPECT_FALSE(from_plist(make_string("99999999999999999999"), i, true).has_value());
  std::uint8_t u8 = 0;
  EXPECT_TRUE(from_plist(make_string("300"), u8, true).has_value());
  EXPECT_EQ(u8, 44);
  EXPECT_FALSE(from_plist(make_string("-1"), u8, true).has_value());
  double d = 0;
  EXPECT_TRUE(from_plist(make_string("2.5e3"), d, true).has_value());
  EXPECT_EQ(d, 2500.0);
  // A date node never fills a text field, lax or not.
  std::string s;
  Date date;
  EXPECT_FALSE(from_plist(Value(date), s, true).has_value());
  Bytes blob;
  EXPECT_FALSE(from_plist(make_string("x"), blob, true).has_value());
}

TEST(Record, ContainersAppendAndCheckLengths) {
  std::vector<int> list = {1, 2};
  Array a;
  a.items = {make_int(3), make_int(4), make_int(5)};
  ASSERT_TRUE(from_plist(Value(a), list).has_value());
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4, 5}));

  std::array<int, 3> fixed = {0, 0, 9};
  Array two;
  two.items = {make_int(1), make_int(2)};
  ASSERT_TRUE(from_plist(Value(two), fixed).has_value());
  EXPECT_EQ(fixed, (std::array<int, 3>{1, 2, 9}));
  a.items.push_back(make_int(6));
  auto r = from_plist(Value(a), fixed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "plist: array of 4 elements does not fit a fixed array of 3");

  std::array<std::uint8_t, 2> small{};
  r = from_plist(make_data({1, 2, 3}), small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "plist: data of 3 bytes does not fit a byte array of 2");

  std::map<std::string, int> m = {{"keep", 1}, {"x", 0}};
  Dictionary d;
  d.add("x", make_int(5));
  ASSERT_TRUE(from_plist(Value(d), m).has_value());
  EXPECT_EQ(m, (std::map<std::string, int>{{"keep", 1}, {"x", 5}}));
  std::map<int, int> int_map;
  r = from_plist(Value(d), int_map);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "plist: map key type int32 is not a text type");
}

TEST(Record, AbsentKeysKeepValuesAndFailureKeepsEarlierFields) {
  Inner in{"old", 9};
  Dictionary d;
  d.add("Name", make_string("new"));
  d.add("Unknown", make_int(1));
  ASSERT_TRUE(from_plist(Value(d), in).has_value());
  EXPECT_EQ(in.name, "new");
  EXPECT_EQ(in.level, 9);
  Dictionary bad;
  bad.add("Name", make_string("newer"));
  bad.add("Level", make_string("x"));
  EXPECT_FALSE(from_plist(Value(bad), in).has_value());
  EXPECT_EQ(in.name, "newer");
}

struct Celsius {
  double degrees = 0;
  Result<std::string> marshal_text() const { return std::to_string(static_cast<int>(degrees)) + "C"; }
  Result<void> unmarshal_text(std::string_view s) {
    if (s.empty() || s.back() != 'C') return fail("not a temperature");
    degrees = std::stod(std::string(s.substr(0, s.size() - 1)));
    return {};
  }
};

// Takes either a bare integer or {"v": integer}.
struct Flexible {
  std::int64_t v = 0;
  Result<std::int64_t> marshal_plist() const { return v * 10; }
  Result<void> unmarshal_plist(const NodeDecoder& d) {
    if (d.node().is<Dictionary>()) {
      std::map<std::string, std::int64_t> m;
      TRY(d(m));
      v = m["v"];
      return {};
    }
    return d(v);
  }
};

TEST(Record, Hooks) {
  Value t = MUST(to_plist_root(Celsius{21}));
  EXPECT_EQ(t.as<String>().value, "21C");
  Celsius c;
  ASSERT_TRUE(from_plist(make_string("30C"), c).has_value());
  EXPECT_EQ(c.degrees, 30);
  EXPECT_EQ(from_plist(make_string("30F"), c).error().text(), "not a temperature");
  EXPECT_NE(from_plist(make_int(1), c).error().find<TypeMismatch>(), nullptr);

  EXPECT_EQ(MUST(to_plist_root(Flexible{4})).as<Integer>().as_signed(), 40);
  Flexible f;
  ASSERT_TRUE(from_plist(make_int(5), f).has_value());
  EXPECT_EQ(f.v, 5);
  Dictionary d;
  d.add("v", make_int(6));
  ASSERT_TRUE(from_plist(Value(d), f).has_value());
  EXPECT_EQ(f.v, 6);
}

TEST(Record, GenericTargets) {
  Dictionary d;
  d.add("i", make_int(-1));
  d.add("u", make_uint(1));
  Bytes doc = MUST(encode_plist(Value(d), Encoding::kBinary));
  Value any;
  ASSERT_TRUE(decode_plist(doc, any).has_value());
  EXPECT_TRUE(any.as<Dictionary>().find("i")->as<Integer>().is_signed);
  EXPECT_FALSE(any.as<Dictionary>().find("u")->as<Integer>().is_signed);
  std::map<std::string, Value> m;
  ASSERT_TRUE(decode_plist(doc, m).has_value());
  EXPECT_EQ(m.size(), 2u);
  // unmarshal reports the detected form.
  EXPECT_EQ(MUST(unmarshal(doc, any)), Format::kBinary);
}

enum class Mode : std::uint8_t { kOff = 0, kOn = 2 };

TEST(Record, OtherStandardTypes) {
  struct Misc {
    Mode mode = Mode::kOff;
    std::list<std::int16_t> list;
    std::unordered_map<std::string, double> ratios;
    std::shared_ptr<Inner> shared;
    std::chrono::sys_time<std::chrono::milliseconds> when{};
    static constexpr auto plist_fields() {
      return std::tuple{field("Mode", &Misc::mode), field("List", &Misc::list), field("Ratios", &Misc::ratios),
                        field("Shared", &Misc::shared), field("When", &Misc::when)};
    }
  };
  Misc in;
  in.mode = Mode::kOn;
  in.list = {-1, 2};
  in.ratios = {{"half", 0.5}};
  in.shared = std::make_shared<Inner>(Inner{"s", 1});
  in.when = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1700000000123));
  Misc out;
  ASSERT_TRUE(decode_plist(MUST(encode_plist(in, Encoding::kXml)), out).has_value());
  EXPECT_EQ(out.mode, Mode::kOn);
  EXPECT_EQ(out.list, in.list);
  EXPECT_EQ(out.ratios, in.ratios);
  ASSERT_NE(out.shared, nullptr);
  EXPECT_EQ(out.shared->name, "s");
  // The XML form keeps whole seconds; the binary form keeps the milliseconds.
  EXPECT_EQ(out.when.time_since_epoch().count(), 1700000000000);
  ASSERT_TRUE(decode_plist(MUST(encode_plist(in, Encoding::kBinary)), out).has_value());
  EXPECT_EQ(out.when, in.when);

  EXPECT_EQ(MUST(to_plist_root(std::string_view("view"))).as<String>().value, "view");
  EXPECT_EQ(MUST(to_plist_root("literal")).as<String>().value, "literal");
  const char* null_text = nullptr;
  EXPECT_FALSE(MUST(to_plist(null_text)).has_value());
}

}  // namespace
}  // namespace tobrin::plist
