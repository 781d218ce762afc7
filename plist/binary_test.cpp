/*
 * Checks the binary plist writer and reader against fixed bytes and against each other. A value
 * tree goes through write() into a complete document, whose trailer and objects trailer_of() and
 * object_bytes() take apart, and then through read_binary() into a second tree that same()
 * compares with the first. Documents the writer does not produce, such as ones with odd widths,
 * lone surrogates or damaged trailers, are put together from raw objects with make_doc(). Bad
 * documents must fail with a Malformed error whose text holds a given fragment. The tests share no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "plist/binary_reader.h"
#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/testing/binary_test_util.h"

namespace tobrin::plist {
namespace {

using testing::hex;
using testing::same;
using testing::make_doc;
using testing::Trailer;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Encodes through the streaming writer. The check is not fatal, so after a failure the caller
// still gets whatever bytes had been written. The message after << is evaluated only when the
// check fails, which is why r.error() may stand there.
Bytes write(const Value& v) {
  Bytes out;
  BytesWriter w(out);
  auto r = write_binary(v, w);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return out;
}

// Decodes the fixed 32 bytes at the end of a document, which must be at least that long. Bytes 6
// and 7 hold the offset and reference widths; three big-endian 8-byte numbers follow: object
// count, top object and table offset. Trailer's fields are in the same order, which the braced
// initialisers further down rely on.
Trailer trailer_of(const Bytes& doc) {
  const std::uint8_t* t = doc.data() + doc.size() - 32;
  return Trailer{t[6], t[7], load_be(t + 8, 8), load_be(t + 16, 8), load_be(t + 24, 8)};
}

// The bytes of object i of a document written by us.
Bytes object_bytes(const Bytes& doc, std::uint64_t i) {
  Trailer t = trailer_of(doc);
  // Entry k of the offset table is a big-endian number of offset_size bytes giving where object k
  // starts, counted from the start of the document.
  auto entry = [&](std::uint64_t k) { return load_be(doc.data() + t.table_offset + k * t.offset_size, t.offset_size); };
  std::uint64_t begin = entry(i);
  // An object's length is not stored, so its end is taken from the start of the next one, or from
  // the offset table for the last. This holds only where objects lie in index order without gaps.
  // In the empty dictionary's document, object 0 runs from 8 to the table at 9 and is the single
  // byte d0.
  std::uint64_t end = i + 1 < t.num_objects ? entry(i + 1) : t.table_offset;
  return Bytes(doc.begin() + static_cast<std::ptrdiff_t>(begin), doc.begin() + static_cast<std::ptrdiff_t>(end));
}

// Takes nanoseconds since 1970, while the document stores seconds since 2001. The zone offset is
// kept beside the instant and does not shift it.
Date date_at(std::int64_t ns, std::int32_t zone_offset_seconds = 0) {
  Date d;
  d.instant = std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
  d.zone_offset_seconds = zone_offset_seconds;
  return d;
}

// --- Golden bytes ---------------------------------------------------------

TEST(BinaryGolden, EmptyDictionaryIs42Bytes) {
  Bytes doc = write(Value(Dictionary{}));
  // The 42 bytes are 8 of header, 1 for the empty dictionary (d0), 1 offset entry (08, where the
  // dictionary starts) and 32 of trailer. The trailer ends with one object, top object 0 and the
  // table at 9.
  Bytes want = hex("62706c6973743030 d0 08 0000000000 00 01 01 0000000000000001 0000000000000000 0000000000000009");
  EXPECT_EQ(doc, want);
  EXPECT_EQ(doc.size(), 42u);
}

// One value and the exact object the writer must make of it. Spaces in the hex only set the marker
// apart from its payload or split a long number.
struct ScalarGolden {
  const char* name;
  Value value;
  const char* object;  // hex of the one object
};

TEST(BinaryGolden, ScalarObjects) {
  const std::string fifteen(15, 'x');
  // The low half of a marker sizes the payload. For integers and reals it is a power of two: 11
  // 0100 is a two-byte 256. For a uid it is the byte count less one: 83 means four bytes. For text
  // and data it is the count, and f means that an integer object with the count follows, as in 5f
  // 10 0f. Eight-byte integers are signed, so 2^63 and above take sixteen bytes. Text that is not
  // pure ASCII becomes UTF-16, counted in units, so one emoji counts as 2.
  const ScalarGolden cases[] = {
      {"int 255", make_uint(255), "10ff"},
      {"int 256", make_uint(256), "110100"},
      {"int -1 signed", make_int(-1), "13ffffffffffffffff"},
      {"uint max", make_uint(~0ull), "14 0000000000000000 ffffffffffffffff"},
      {"int 2^32", make_uint(1ull << 32), "13 0000000100000000"},
      {"int64 max", make_int(std::numeric_limits<std::int64_t>::max()), "13 7fffffffffffffff"},
      {"int64 min", make_int(std::numeric_limits<std::int64_t>::min()), "13 8000000000000000"},
      {"uint 2^63", make_uint(1ull << 63), "14 0000000000000000 8000000000000000"},
      {"real narrow 1.5", Value(Real{false, 1.5}), "223fc00000"},
      {"real wide 1.5", make_real(1.5), "233ff8000000000000"},
      {"date 2001", Value(date_at(978307200ll * 1000000000)), "330000000000000000"},
      {"date 1970", Value(date_at(0)), "33c1cd27e440000000"},
      // Whole seconds stay exact far from 2001 (no ulp lost to one big division).
      {"date 2200", Value(date_at(7258118400ll * 1000000000)), "3341f764e508000000"},
      {"date 2128 and a half", Value(date_at(5000000000ll * 1000000000 + 500000000)), "3341edf6c530100000"},
      {"text abc", make_string("abc"), "53616263"},
      {"text e-acute", make_string("\xC3\xA9"), "6100e9"},
      {"text emoji", make_string("\xF0\x9F\x98\x80"), "62d83dde00"},
      {"text 15 ascii", make_string(fifteen), "5f100f787878787878787878787878787878"},
      {"text invalid utf8", make_string("a\xFF"), "620061fffd"},
      {"data empty", make_data({}), "40"},
      {"data 3", make_data({1, 2, 3}), "43010203"},
      {"uid 0", Value(Uid{0}), "8000"},
      {"uid 255", Value(Uid{255}), "80ff"},
      {"uid 256", Value(Uid{256}), "810100"},
      {"uid 2^16", Value(Uid{1u << 16}), "8300010000"},
      {"uid 2^32", Value(Uid{1ull << 32}), "87 0000000100000000"},
      {"true", make_bool(true), "09"},
      {"false", make_bool(false), "08"},
  };
  for (const auto& c : cases) {
    Bytes doc = write(c.value);
    Bytes obj = hex(c.object);
    EXPECT_EQ(object_bytes(doc, 0), obj) << c.name;
    Trailer t = trailer_of(doc);
    EXPECT_EQ(t.num_objects, 1u) << c.name;
    // A lone object starts right after the 8-byte header, so the table begins where the object
    // ends. For uint 255 (10 ff) that is 8 + 2 = 10.
    EXPECT_EQ(t.table_offset, 8 + obj.size()) << c.name;
    auto back = read_binary(doc);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().text();
  }
}

// A key is an ordinary string object, so an equal string value can use the same one. The
// dictionary's key reference and value reference are then both 1.
TEST(BinaryGolden, DictionaryKeyAndValueShareOneString) {
  Dictionary d;
  d.add("a", make_string("a"));
  Bytes doc = write(Value(std::move(d)));
  EXPECT_EQ(trailer_of(doc).num_objects, 2u);
  EXPECT_EQ(object_bytes(doc, 0), hex("d10101"));
  EXPECT_EQ(object_bytes(doc, 1), hex("5161"));
}

// Each boolean adds an object of its own, but a reference is looked up by value and finds the
// newest equal one. The array is object 0 and the two trues are 1 and 2, so both elements refer to
// 2 and nothing refers to object 1.
TEST(BinaryGolden, BooleansAreNotSharedAndReferenceTheLastOne) {
  Array a;
  a.items = {make_bool(true), make_bool(true)};
  Bytes doc = write(Value(std::move(a)));
  EXPECT_EQ(trailer_of(doc).num_objects, 3u);
  EXPECT_EQ(object_bytes(doc, 0), hex("a20202"));
}

// Uids follow the same rule as booleans. The array is object 0 and the uids 7, 8 and 7 become 1, 2
// and 3; both sevens refer to 3 and the 8 refers to 2.
TEST(BinaryGolden, UidsReferenceTheLastEqualOne) {
  Array a;
  a.items = {Value(Uid{7}), Value(Uid{8}), Value(Uid{7})};
  Bytes doc = write(Value(std::move(a)));
  EXPECT_EQ(trailer_of(doc).num_objects, 4u);
  EXPECT_EQ(object_bytes(doc, 0), hex("a3 03 02 03"));
}

// --- Round trips ------------------------------------------------------------

TEST(BinaryRoundTrip, EdgeValuesKeepKindAndValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The fractional dates use halves and quarters of a second, which a double still holds exactly
  // some 978 million seconds away from 2001, so they must return to the nanosecond. The narrow
  // real starts from 0.1f because a float cannot keep the double 0.1. The 70000-byte text and the
  // 100000-byte data have counts that no longer fit in two bytes.
  const Value cases[] = {
      make_int(0), make_int(-1), make_int(std::numeric_limits<std::int64_t>::min()),
      make_uint(std::numeric_limits<std::uint64_t>::max()), make_uint(0xFFFFFFFF), make_uint(0x100000000),
      make_real(nan), make_real(inf), make_real(-inf), make_real(-0.0), make_real(5e-324),
      make_real(std::numeric_limits<double>::max()), Value(Real{false, 0.1f}), Value(Real{false, -inf}),
      Value(date_at(0)), Value(date_at(-500000000)), Value(date_at(-1500000000)), Value(date_at(1250000000)), Value(date_at(4102444800ll * 1000000000)),
      Value(date_at(-2208988800ll * 1000000000)),  // 1900-01-01
      Value(Uid{0}), Value(Uid{~0ull}), make_string(""), make_string("plain"),
      make_string("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 caf\xC3\xA9"), make_string(std::string(70000, 'q')),
      make_data(Bytes(100000, 0xAB)), make_bool(false),
  };
  for (const Value& v : cases) {
    auto back = read_binary(write(v));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_TRUE(same(*back, v)) << v.type_name();
  }
}

TEST(BinaryRoundTrip, SignedNonNegativeReadsBackUnsigned) {
  auto back = read_binary(write(make_int(5)));
  ASSERT_TRUE(back.has_value());
  // The one-byte form 10 05 carries no sign, so a small non-negative number comes back as unsigned
  // whatever the caller's flag was. Only negative values keep is_signed.
  EXPECT_EQ(back->as<Integer>(), Integer::from_unsigned(5));
  back = read_binary(write(make_int(-5)));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->as<Integer>().is_signed);
  EXPECT_EQ(back->as<Integer>().as_signed(), -5);
}

TEST(BinaryRoundTrip, NestedContainersAndKeyOrder) {
  Dictionary inner;
  inner.add("b", make_int(1));
  inner.add("B", make_int(2));
  inner.add("a", make_int(3));
  inner.add("\xC3\xA9", make_int(4));
  Array arr;
  arr.items = {Value(std::move(inner)), Value(Array{}), Value(Dictionary{}), make_string("x")};
  Dictionary root;
  root.add("list", Value(std::move(arr)));
  Bytes doc = write(Value(std::move(root)));
  auto back = read_binary(doc);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // This reference points into the tree owned by back, which has to stay alive and unchanged while
  // d is used.
  const Dictionary& d = back->as<Dictionary>().find("list")->as<Array>().items[0].as<Dictionary>();
  // Written in byte order; the reader keeps document order.
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  // "b" was added first and is written third, so finding 1 under it shows that the values moved
  // along with their keys when the writer sorted them.
  EXPECT_EQ(d.find("b")->as<Integer>().value, 1u);
}

TEST(BinaryRoundTrip, WritingLeavesTheCallerUnsorted) {
  Dictionary d;
  d.add("z", make_int(1));
  d.add("a", make_int(2));
  Value v(std::move(d));
  // Only the effect on v matters here, so the returned bytes are dropped. Sorting v's own entries
  // in place would turn z, a into a, z.
  write(v);
  EXPECT_EQ(v.as<Dictionary>().keys(), (std::vector<std::string>{"z", "a"}));
}

// The writer reuses the key order of the last dictionary of the same size
// when the keys are equal; a differing key or order must not take it over.
TEST(BinaryRoundTrip, DictionariesOfOneSizeKeepTheirOwnKeys) {
  // The second shape repeats the first, so the remembered order applies. The third has the same
  // size but one other key, the fourth shares only some keys with it, and the fifth returns to the
  // first shape after it has been displaced.
  const std::vector<std::vector<std::string>> shapes = {{"b", "a"}, {"b", "a"}, {"b", "c"}, {"c", "b"}, {"b", "a"}};
  Array arr;
  std::uint64_t n = 0;
  for (const auto& keys : shapes) {
    Dictionary d;
    // Numbering the values 1 to 10 across all the dictionaries makes each one unique, so a value
    // that lands under the wrong key or in the wrong dictionary shows up.
    for (const std::string& k : keys) d.add(k, make_uint(++n));
    arr.items.push_back(Value(std::move(d)));
  }
  Bytes doc = write(Value(std::move(arr)));
  // Root, five dictionaries, three keys, ten numbers.
  EXPECT_EQ(trailer_of(doc).num_objects, 19u);
  auto back = read_binary(doc);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // The counter starts again and the shapes are walked in the order they were built, so ++n gives
  // the number that was stored for each key, whatever order the reader returns them in.
  n = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Dictionary& d = back->as<Array>().items[i].as<Dictionary>();
    ASSERT_EQ(d.size(), 2u) << i;
    for (const std::string& k : shapes[i]) {
      const Value* v = d.find(k);
      ASSERT_NE(v, nullptr) << i << " " << k;
      EXPECT_EQ(v->as<Integer>().value, ++n) << i << " " << k;
    }
  }
}

// Keys of every length around the inline limit of a key, one-byte and wide
// text, come back whole from both read paths: the fast one (with the second
// dictionary copying the first one's keys) and the checked one, which a
// repeated key in the last dictionary sends the whole document to.
TEST(BinaryRoundTrip, KeysOfEveryLengthAndWidthComeBackWhole) {
  // Lengths 23 and 24 are tried as plain ASCII, and 22 letters plus a two-byte é give 24 bytes of
  // UTF-8 from 23 UTF-16 units, so stored and decoded lengths differ. The last key has its length
  // passed explicitly, since a plain C string would end at the zero byte.
  const std::vector<std::string> keys = {"", "k", std::string(23, 'a'), std::string(24, 'b'), std::string(300, 'c'),
                                         "\xC3\xA9t\xC3\xA9", std::string(12, 'x') + "\xE2\x82\xAC",
                                         std::string(22, 'y') + "\xC3\xA9", std::string("n\0ul", 4)};
  std::vector<std::string> sorted = keys;
  // std::string orders characters as unsigned bytes, which matches the writer's key order, so keys
  // starting with C3 sort after the ASCII ones here too.
  std::sort(sorted.begin(), sorted.end());
  for (bool repeat : {false, true}) {
    Array arr;
    for (int copy = 0; copy < 3; ++copy) {
      Dictionary d;
      for (std::size_t i = 0; i < keys.size(); ++i) d.add(keys[i], make_uint(i));
      if (repeat && copy == 2) d.add(keys[3], make_uint(3));  // same value: either may be first
      arr.items.push_back(Value(std::move(d)));
    }
    auto back = read_binary(write(Value(std::move(arr))));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    for (const Value& item : back->as<Array>().items) {
      const Dictionary& d = item.as<Dictionary>();
      // With repeat set, the third dictionary was written with ten pairs but must still list nine
      // keys, because the reader drops the second pair of a repeated key.
      EXPECT_EQ(d.keys(), sorted) << repeat;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_NE(d.find(keys[i]), nullptr) << repeat << " " << i;
        EXPECT_EQ(d.find(keys[i])->as<Integer>().value, i) << repeat << " " << i;
      }
    }
  }
}

// plist::encode builds the document in one buffer; the streaming writer
// flushes 64 KiB chunks and writes large data straight through. Same bytes.
TEST(BinaryRoundTrip, WholeBufferEqualsStreamedOutput) {
  // The pieces are sized around the 64 KiB chunk. The first data object is larger than a chunk,
  // the 3000 short texts add about 49 KB in small writes, and the 70000-byte text then crosses a
  // chunk boundary. A piece written out of order or lost at a flush would make the two outputs
  // differ.
  Array arr;
  arr.items.push_back(make_data(Bytes(100000, 0xAB)));
  for (int i = 0; i < 3000; ++i) arr.items.push_back(make_string("\xC3\xA9t\xC3\xA9 " + std::to_string(i)));
  arr.items.push_back(make_string(std::string(70000, 'x')));
  const Value v(std::move(arr));
  auto whole = encode(v, EncodeOptions{Format::kBinary});
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(*whole, write(v));
}

// --- Sharing ----------------------------------------------------------------

std::uint64_t objects_of(const Value& v) { return trailer_of(write(v)).num_objects; }

// Takes the pairs by value and moves the values out of its own copy, so callers can pass a braced
// list. Pairs are added in the order given, without sorting.
Value dict_of(std::vector<std::pair<std::string, Value>> pairs) {
  Dictionary d;
  for (auto& [k, v] : pairs) d.add(k, std::move(v));
  return Value(std::move(d));
}

Value array_of(std::vector<Value> items) {
  Array a;
  a.items = std::move(items);
  return Value(std::move(a));
}

TEST(BinarySharing, EqualScalarsShareOneObject) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Records whose scalars repeat across records and inside nested ones.
  auto record = [] {
    // Every call builds a new tree, so sharing between two records can come only from equal
    // contents, not from common nodes. Three records give 10 objects: the array, 3 dictionaries, 3
    // keys and 3 values.
    return dict_of({{"d", make_data({1})}, {"n", make_uint(7)}, {"s", make_string("x")}});
  };
  auto nested = [] {
    return dict_of({{"m", dict_of({{"v", make_uint(9)}})},
                    {"t", array_of({make_string("x")})},
                    {"u", array_of({make_string("x"), make_uint(9)})}});
  };
  // The object count pins down what is merged. Two elements give 2 objects if they share one and 3
  // if they do not. Containers are written once per occurrence, even when they are empty or equal.
  struct Case {
    const char* name;
    std::vector<Value> items;
    std::uint64_t objects;  // including the array
    bool reads_back_equal = true;  // else a signed 1 reads back unsigned, a zone as UTC
  } cases[] = {
      {"equal strings", {make_string("s"), make_string("s")}, 2},
      {"signed and unsigned 1", {Value(Integer{true, 1}), make_uint(1)}, 3, false},
      {"equal signed", {make_int(-3), make_int(-3)}, 2},
      {"narrow and wide 1.5", {Value(Real{false, 1.5}), make_real(1.5)}, 3},
      {"NaN twice", {make_real(nan), make_real(nan)}, 2},
      {"0.0 and -0.0", {make_real(0.0), make_real(-0.0)}, 3},
      {"equal dates", {Value(date_at(5000000000)), Value(date_at(5000000000))}, 2},
      {"equal data", {make_data({1, 2}), make_data({1, 2})}, 2},
      // Same CRC-32, different bytes.
      {"crc collision", {make_data(Bytes{'p', 'l', 'u', 'm', 'l', 'e', 's', 's'}),
                         make_data(Bytes{'b', 'u', 'c', 'k', 'e', 'r', 'o', 'o'})}, 3},
      {"string and data", {make_string("ab"), make_data({'a', 'b'})}, 3},
      // Short texts differing only in trailing zero bytes, and zones of one instant.
      {"texts a and a\\0", {make_string("a"), make_string(std::string("a\0", 2))}, 3},
      {"data 0 and 0 0", {make_data({0}), make_data({0, 0})}, 3},
      {"empty string and data", {make_string(""), make_data({})}, 3},
      {"one instant in two zones", {Value(date_at(5000000000)), Value(date_at(5000000000, 3600))}, 3, false},
      {"equal zoned dates", {Value(date_at(5000000000, 3600)), Value(date_at(5000000000, 3600))}, 2, false},
      {"uid and integer", {Value(Uid{1}), make_uint(1)}, 3},
      {"empty arrays", {Value(Array{}), Value(Array{})}, 3},
      // The array, three records, their keys and values once each.
      {"equal records", {record(), record(), record()}, 10},
      {"equal lists", {array_of({make_string("x"), make_uint(7)}), array_of({make_string("x"), make_uint(7)})}, 5},
      // The array, 3 records with 3 inner containers each, keys m t u v, "x" and 9.
      {"nested records", {nested(), nested(), nested()}, 19},
  };
  for (auto& c : cases) {
    Array a;
    a.items = c.items;
    Value v(std::move(a));
    EXPECT_EQ(objects_of(v), c.objects) << c.name;
    auto back = read_binary(write(v));
    ASSERT_TRUE(back.has_value()) << c.name;
    // The third argument relaxes the comparison for the cases that cannot return exactly as
    // written. The strict form is used for the rest, so narrow and wide reals or 0.0 and -0.0 must
    // keep their difference.
    EXPECT_TRUE(same(*back, v, !c.reads_back_equal)) << c.name;
  }
}

// Texts are compared word by word with overlapping tails: a difference in any
// byte, at any length, keeps two texts (and two records' keys) apart.
TEST(BinarySharing, TextsDifferingInOneByteStayApart) {
  // Lengths 1 to 40 cover texts shorter than a machine word, exact multiples of one and those with
  // a tail, and the inner loop puts the difference at each position in turn.
  for (std::size_t n = 1; n <= 40; ++n) {
    const std::string base(n, 'k');
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = base;
      other[at] = 'q';
      Array a;
      a.items = {make_string(base), make_string(other), make_string(base)};
      // Three objects are the array and two texts. Two would mean that the differing texts had
      // been merged, and four that the repeated base had not been found again.
      EXPECT_EQ(objects_of(Value(std::move(a))), 3u) << n << " " << at;
      Array records;
      // Two dictionaries of one size, whose single keys differ in one byte, follow each other, so
      // taking over the previous key order without comparing every byte would give the second one
      // the first one's key.
      for (const std::string& key : {base, other}) {
        Dictionary d;
        d.add(key, make_uint(n));
        records.items.push_back(Value(std::move(d)));
      }
      const Value v(std::move(records));
      auto back = read_binary(write(v));
      ASSERT_TRUE(back.has_value()) << n << " " << at;
      EXPECT_TRUE(same(*back, v)) << n << " " << at;
    }
  }
}

// The sharing table keeps a short hash per object: among this many numbers and
// texts many hashes are equal, and each such pair must still be told apart.
// Met again after the table has grown many times, each is still found.
TEST(BinarySharing, ObjectsWithEqualHashesStayApart) {
  constexpr std::uint64_t kEach = 1 << 17;
  // In groups (lists of 256 pairs), so that the table grows while it is
  // being filled rather than once for the whole list.
  constexpr std::uint64_t kGroup = 256;
  Array a;
  // The first pass adds every number and text, and the second builds the same ones again. Only its
  // group lists may add objects, so a value missed on the second lookup raises the count.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint64_t g = 0; g < kEach; g += kGroup) {
      Array group;
      for (std::uint64_t i = g; i < g + kGroup; ++i) {
        // For the largest i the product wraps around 2^64. The numbers still all differ, because
        // the multiplier has only one factor of two and i stays below 2^17. The expected count
        // depends on that.
        group.items.push_back(make_uint(i * 0x9E3779B97F4Aull));
        group.items.push_back(make_string("t" + std::to_string(i)));
      }
      a.items.push_back(Value(std::move(group)));
    }
  }
  const Value v(std::move(a));
  // The list, the groups, each number and text once.
  EXPECT_EQ(objects_of(v), 1 + 2 * kEach / kGroup + 2 * kEach);
  auto back = read_binary(write(v));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same(*back, v));
}

TEST(BinarySharing, NanInsideDictionaryEncodes) {
  // NaN is unequal to itself under ==, so the lookup that lets y share x's object cannot rest on
  // comparing the doubles.
  Dictionary d;
  d.add("x", make_real(std::nan("")));
  d.add("y", make_real(std::nan("")));
  auto back = read_binary(write(Value(std::move(d))));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::isnan(back->as<Dictionary>().find("y")->as<Real>().value));
}

// --- Widths -----------------------------------------------------------------

Value distinct_ints(std::size_t n) {
  // The values all differ and so cannot be shared, which makes the object count exactly n + 1 with
  // the array.
  Array a;
  for (std::size_t i = 0; i < n; ++i) a.items.push_back(make_uint(i));
  return Value(std::move(a));
}

TEST(BinaryWidths, ReferenceSizeFollowsObjectCount) {
  const struct {
    std::size_t elements;
    std::uint8_t ref_size;
  } cases[] = {{254, 1}, {255, 2}, {65534, 2}, {65535, 4}};
  for (auto c : cases) {
    Bytes doc = write(distinct_ints(c.elements));
    EXPECT_EQ(trailer_of(doc).num_objects, c.elements + 1);
    // The width follows the number of objects, not the highest index. 254 elements and the array
    // are 255 objects and fit one byte. 255 elements make 256 objects and take two, although index
    // 255 would fit in one. The reader refuses 256 objects with one-byte references as well. From
    // 65536 objects the width goes straight from two to four.
    EXPECT_EQ(trailer_of(doc).ref_size, c.ref_size) << c.elements;
    auto back = read_binary(doc);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as<Array>().items.size(), c.elements);
  }
}

TEST(BinaryWidths, OffsetSizeFollowsTableOffset) {
  // Data of n >= 15 bytes: marker, 0x10 and one count byte (or 0x11 and two).
  const struct {
    std::size_t data;
    std::uint64_t table;
    std::uint8_t offset_size;
  } cases[] = {{244, 255, 1}, {245, 256, 2}, {65523, 65535, 2}, {65524, 65536, 4}};
  for (auto c : cases) {
    Bytes doc = write(make_data(Bytes(c.data, 7)));
    // The table starts after 8 header bytes, the marker, the count and the data: 8 + 1 + 2 + 244 =
    // 255, and one more byte of data makes 256. With a two-byte count it is 8 + 1 + 3 + 65523 =
    // 65535. The only object sits at offset 8, yet the entry width grows with the table's own
    // position.
    EXPECT_EQ(trailer_of(doc).table_offset, c.table) << c.data;
    EXPECT_EQ(trailer_of(doc).offset_size, c.offset_size) << c.data;
    ASSERT_TRUE(read_binary(doc).has_value());
  }
}

TEST(BinaryWidths, ReaderTakesOddAndWideWidths) {
  // Array of one string, with offset entries and references of width w.
  for (std::uint8_t w : {1, 2, 3, 5, 6, 7, 8, 16}) {
    Bytes arr = {0xA1};
    // Numbers are big-endian, so zeros with a final 1 mean object 1 at any width. At width 16 the
    // number is wider than 64 bits but its upper half is zero.
    Bytes ref(w, 0);
    ref.back() = 1;
    append(arr, ref);
    Bytes doc = make_doc({arr, hex("5178")}, w, w);
    auto back = read_binary(doc);
    ASSERT_TRUE(back.has_value()) << int(w) << ": " << back.error().text();
    EXPECT_EQ(back->as<Array>().items.at(0).as<String>().value, "x");
  }
}

// --- Reader rules -----------------------------------------------------------

TEST(BinaryReader, DocumentRules) {
  const struct {
    const char* name;
    Bytes doc;
    bool ok;
  } cases[] = {
      {"any version byte", [] { Bytes d = make_doc({hex("09")}); d[7] = 'z'; return d; }(), true},
      {"16-byte int keeps low half unsigned", make_doc({hex("14 0000000000000001 0000000000000005")}), true},
      {"uid 0x8f keeps last 8 bytes", make_doc({hex("8f 00000000000000ff 0000000000000009")}), true},
      {"date marker nibble ignored", make_doc({hex("30 0000000000000000")}), true},
  };
  for (const auto& c : cases) {
    auto r = read_binary(c.doc);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().text());
  }
  auto i = read_binary(make_doc({hex("14 0000000000000001 0000000000000005")}));
  EXPECT_EQ(i->as<Integer>(), Integer::from_unsigned(5));
  // The upper half decides the sign of a 16-byte integer. All ones above fffffffffffffffe reads as
  // -2, while an upper half of 1 in the case before is dropped and leaves an unsigned 5.
  auto neg = read_binary(make_doc({hex("14 ffffffffffffffff fffffffffffffffe")}));
  EXPECT_EQ(neg->as<Integer>(), Integer::from_signed(-2));
  auto uid = read_binary(make_doc({hex("8f 00000000000000ff 0000000000000009")}));
  EXPECT_EQ(uid->as<Uid>().value, 9u);
}

TEST(BinaryReader, SharedObjectDecodesEqualTwice) {
  // Object 0 is an array that refers to object 1 twice, and object 1 is an array holding the text
  // in object 2. The tree has no shared nodes, so the inner array is built twice.
  Bytes doc = make_doc({hex("a2 01 01"), hex("a1 02"), hex("5178")});
  auto r = read_binary(doc);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const auto& items = r->as<Array>().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(same(items[0], items[1]));
  EXPECT_EQ(items[1].as<Array>().items[0].as<String>().value, "x");
}

// Dictionaries that reference the same key objects each get their own keys
// and values; the reader's reuse of the previous keys must follow the refs.
TEST(BinaryReader, DictionariesSharingKeyObjects) {
  // Objects 4 and 5 are the keys a and b, 6 and 7 the numbers 1 and 2. Object 2 has the key
  // references of object 1 with the values swapped, object 3 has the key references reversed, and
  // object 8 returns to the first order. Keys carried over without comparing the references would
  // show in the third or fourth dictionary.
  Bytes doc = make_doc({hex("a4 01 02 03 08"), hex("d2 04 05 06 07"), hex("d2 04 05 07 06"), hex("d2 05 04 06 06"),
                        hex("5161"), hex("5162"), hex("1001"), hex("1002"), hex("d2 04 05 07 07")});
  auto r = read_binary(doc);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const auto& items = r->as<Array>().items;
  ASSERT_EQ(items.size(), 4u);
  struct Want {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> values;
  };
  const Want want[] = {{{"a", "b"}, {1, 2}}, {{"a", "b"}, {2, 1}}, {{"b", "a"}, {1, 1}}, {{"a", "b"}, {2, 2}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Dictionary& d = items[i].as<Dictionary>();
    EXPECT_EQ(d.keys(), want[i].keys) << i;
    ASSERT_EQ(d.size(), want[i].values.size()) << i;
    for (std::size_t j = 0; j < d.size(); ++j) EXPECT_EQ(d.entries[j].value.as<Integer>().value, want[i].values[j]) << i;
  }
}

TEST(BinaryReader, DuplicateKeyKeepsFirstPair) {
  // The dictionary refers to key 1 twice and to the values in objects 2 and 3. The pair with 1 is
  // kept and the one with 2 is dropped, without an error.
  Bytes doc = make_doc({hex("d2 01 01 02 03"), hex("5178"), hex("1001"), hex("1002")});
  auto r = read_binary(doc);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const Dictionary& d = r->as<Dictionary>();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.entries[0].value.as<Integer>().value, 1u);
}

TEST(BinaryReader, OneByteStringIsLatin1) {
  // The byte E9 is é in Latin-1 and becomes C3 A9 in UTF-8. The writer stores é as UTF-16, so only
  // a hand-built document reaches this path.
  auto r = read_binary(make_doc({hex("51e9")}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as<String>().value, "\xC3\xA9");
}

// Texts are told apart from pure ASCII a word at a time with an overlapping
// tail: a byte above 0x7F at any place of any length must be seen, by the
// reader (Latin-1 to UTF-8) and by the writer (which then writes UTF-16).
TEST(BinaryText, ByteAboveAsciiIsSeenAtEveryPlace) {
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      // Lengths below 15 fit in the marker itself. Longer ones take 5F and a one-byte integer, so
      // length 20 is 5F 10 14.
      Bytes object = len < 15 ? Bytes{static_cast<std::uint8_t>(0x50 | len)}
                              : Bytes{0x5F, 0x10, static_cast<std::uint8_t>(len)};
      std::string utf8;
      for (std::size_t i = 0; i < len; ++i) {
        object.push_back(i == at ? 0xE9 : 'a');
        utf8 += i == at ? "\xC3\xA9" : "a";
      }
      auto r = read_binary(make_doc({object}));
      ASSERT_TRUE(r.has_value()) << len << " " << at;
      EXPECT_EQ(r->as<String>().value, utf8) << len << " " << at;

      const Bytes doc = write(make_string(utf8));
      // A marker with high half 6 is UTF-16. A 5 here would mean that the writer had taken the
      // text for pure ASCII and missed the wide byte.
      EXPECT_EQ(object_bytes(doc, 0)[0] >> 4, 0x6) << len << " " << at;
      auto back = read_binary(doc);
      ASSERT_TRUE(back.has_value()) << len << " " << at;
      EXPECT_EQ(back->as<String>().value, utf8) << len << " " << at;
    }
  }
}

TEST(BinaryReader, LoneSurrogatesBecomeReplacement) {
  // d83d opens a surrogate pair, but 0041 cannot complete it, and de00 arrives with no opener.
  // Each stray half becomes U+FFFD and the A between them must survive.
  auto r = read_binary(make_doc({hex("63 d83d 0041 de00")}));
  ASSERT_TRUE(r.has_value());
  // The literal is split around A because a hex escape runs on as long as hex digits follow, and A
  // is one.
  EXPECT_EQ(r->as<String>().value, "\xEF\xBF\xBD" "A" "\xEF\xBF\xBD");
}

TEST(BinaryReader, NegativeFractionBorrowsASecond) {
  // -0.25 s before 1970 (d = -978307200.25).
  double d = -978307200.25;
  Bytes obj = {0x33};
  std::uint8_t b[8];
  store_be(b, std::bit_cast<std::uint64_t>(d), 8);
  obj.insert(obj.end(), b, b + 8);
  auto r = read_binary(make_doc({obj}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as<Date>().instant.time_since_epoch().count(), -250000000);
}

// --- Bad input --------------------------------------------------------------

Bytes with_trailer(Bytes doc, const Trailer& t) {
  // Swaps the last 32 bytes for another trailer and leaves the objects and the offset table alone,
  // so a case can make the trailer disagree with them. The document is a copy, so the caller's
  // stays intact.
  doc.resize(doc.size() - 32);
  testing::append_trailer(doc, t);
  return doc;
}

Bytes nested_arrays(std::size_t depth) {
  // Object i is an array whose one element is object i + 1, and the last object is a boolean,
  // which gives depth + 1 objects. References take two bytes because 600 levels have more objects
  // than one byte can number.
  std::vector<Bytes> objs;
  for (std::size_t i = 0; i < depth; ++i) {
    Bytes o = {0xA1};
    std::uint8_t r[2];
    store_be(r, i + 1, 2);
    o.insert(o.end(), r, r + 2);
    objs.push_back(o);
  }
  objs.push_back(hex("09"));
  return make_doc(objs, 4, 2);
}

// Arrays that each hold the next one twice: 2^depth leaves from a few bytes.
Bytes fan_out(std::size_t depth) {
  // References are one byte here, so depth must stay at 255 or below. At depth 40 a document of
  // about 500 bytes stands for 2^40 copies of a 255-byte text, far more than the decoding limit
  // allows.
  std::vector<Bytes> objs;
  for (std::size_t i = 0; i < depth; ++i) {
    objs.push_back(Bytes{0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  }
  Bytes leaf = hex("5f10ff");
  leaf.insert(leaf.end(), 255, 'x');
  objs.push_back(leaf);
  return make_doc(objs, 2);
}

TEST(BinaryBadInput, ClearErrors) {
  // The trailer cases depend on this layout: header at 0 to 7, the array at 8, the string at 10,
  // the two-byte offset table at 12 and the trailer at 14 (0xe), 46 bytes in all. Byte 13 is
  // therefore the table entry of object 1.
  const Bytes good = make_doc({hex("a1 01"), hex("5178")});  // ["x"]
  // Several cases need arithmetic that cannot wrap. A count of 2^62 - 1 entries of 8 bytes comes
  // to -8 modulo 2^64, which would put the table's end at 4, well before the trailer. Likewise a
  // UTF-16 or dictionary count of 2^64 - 1 must not be doubled unchecked. In "gap before trailer"
  // the table has one entry and ends at 13, which leaves byte 13 unaccounted for.
  const struct {
    const char* name;
    Bytes doc;
    const char* want;  // fragment of the error text
  } cases[] = {
      {"39 bytes", Bytes(good.begin(), good.begin() + 39), "too short"},
      {"not bplist", [&] { Bytes d = good; d[0] = 'x'; return d; }(), "not a binary property list"},
      {"no objects", with_trailer(good, {1, 1, 0, 0, 12}), "no objects"},
      {"offset width 0", with_trailer(good, {0, 1, 2, 0, 12}), "offset table entry width is 0"},
      {"ref width 0", with_trailer(good, {1, 0, 2, 0, 12}), "reference width is 0"},
      {"table at trailer", with_trailer(good, {1, 1, 2, 0, 14}), "does not start before the trailer at 0xe"},
      {"table before objects", with_trailer(good, {1, 1, 2, 0, 8}), "offset table at 0x8 lies before"},
      {"table into trailer", with_trailer(good, {1, 1, 3, 0, 12}), "runs into the trailer"},
      {"huge count overflows", with_trailer(good, {8, 1, ~0ull / 4, 0, 12}), "runs into the trailer"},
      {"gap before trailer", with_trailer(good, {1, 1, 1, 0, 12}), "between the offset table"},
      {"too many objects for refs", make_doc(std::vector<Bytes>(256, hex("09")), 2, 1), "256 objects cannot be referenced"},
      {"top out of range", with_trailer(good, {1, 1, 2, 2, 12}), "top object 2 out of range (2 objects)"},
      {"entry past object area", [&] { Bytes d = good; d[13] = 0x0c; return d; }(), "object 1 offset 0xc past the object area"},
      {"entry width 9", [&] {
         // Built by hand: the header and one object are kept (9 bytes), then comes a nine-byte
         // table entry whose value is 8, then a matching trailer. Everything except the width is
         // consistent, so the width alone must cause the error. Width 9 is refused although 16 is
         // accepted.
         Bytes d = make_doc({hex("09")});
         d.resize(9);
         d.insert(d.end(), 9, 0);
         d.back() = 8;
         testing::append_trailer(d, {9, 1, 1, 0, 9});
         return d;
       }(), "unsupported integer width"},
      {"ref out of range", make_doc({hex("a1 05"), hex("09")}), "reference 5 out of range"},
      {"marker 00", make_doc({hex("00")}), "unknown marker 0x00 at 0x8"},
      {"marker 0f", make_doc({hex("0f")}), "unknown marker 0x0f"},
      {"marker c0", make_doc({hex("c0")}), "unknown marker 0xc0"},
      {"marker 70", make_doc({hex("70")}), "unknown marker 0x70"},
      {"real width 2", make_doc({hex("21 0000")}), "unsupported real width"},
      {"int width 32", make_doc({hex("15 00")}), "unsupported integer width"},
      {"uid width 9", make_doc({hex("88 000000000000000000")}), "unsupported integer width"},
      {"count at table", make_doc({hex("4f")}), "count of object at 0x8 lies past the object area"},
      {"count not integer", make_doc({hex("4f 50")}), "is not an integer (marker 0x50)"},
      {"data too long", make_doc({hex("44 0102")}), "data at 0x8 of 4 bytes exceeds the 2 bytes available"},
      {"gigabyte data", make_doc({hex("4f 13 000000ffffffffff")}), "exceeds the 0 bytes available"},
      {"string too long", make_doc({hex("53 61")}), "string at 0x8 of 3 bytes"},
      {"utf16 too long", make_doc({hex("62 0061")}), "UTF-16 string at 0x8 of 4 bytes exceeds the 2"},
      {"utf16 count overflow", make_doc({hex("6f 13 ffffffffffffffff")}), "UTF-16 string at 0x8"},
      {"refs too long", make_doc({hex("a3 01")}), "references at 0x9 (3 of them) run past"},
      {"gigabyte array", make_doc({hex("af 13 0fffffffffffffff")}), "run past the object area"},
      {"dict count overflow", make_doc({hex("df 13 ffffffffffffffff")}), "run past the object area"},
      {"key not string", make_doc({hex("d1 01 01"), hex("1001")}), "dictionary at 0x8: key 0 is not a string"},
      {"self reference", make_doc({hex("a1 00")}), "contains itself: 0x8 > 0x8"},
      {"parent reference", make_doc({hex("a1 01"), hex("a1 00")}), "object at 0x8 contains itself: 0x8 > 0xa > 0x8"},
      {"deep nesting", nested_arrays(600), "nests deeper than 512 levels"},
      {"exponential fan-out", fan_out(40), "expands beyond the decoding limit"},
      {"date beyond range", make_doc({hex("33 7ff0000000000000")}), "out of the representable range"},
      {"date NaN", make_doc({hex("33 7ff8000000000000")}), "out of the representable range"},
  };
  for (const auto& c : cases) {
    auto r = read_binary(c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(is_malformed(r.error())) << c.name;
    EXPECT_EQ(r.error().find<Malformed>()->format, "binary") << c.name;
    // Only a fragment is matched, so the wording around it may change, but the offsets and counts
    // inside the fragment are part of what is checked.
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.name << ": " << r.error().text();
  }
}

TEST(BinaryBadInput, DepthAtTheLimitIsAccepted) {
  // The argument counts arrays, and the boolean inside the innermost one does not add a level. 512
  // arrays pass and 513 fail.
  EXPECT_TRUE(read_binary(nested_arrays(kMaxNestingDepth)).has_value());
  EXPECT_FALSE(read_binary(nested_arrays(kMaxNestingDepth + 1)).has_value());
}

// `dicts` dictionaries with the same 31 long keys (each decoded once, then
// copied for every later dictionary) and a shared boolean for every value.
Bytes shared_long_keys(std::size_t dicts, std::size_t key_size) {
  // The objects are numbered root 0, keys 1 to 31, the boolean 32 and the dictionaries from 33 on.
  // The reference arithmetic below (1 + k, kKeys + 1, kKeys + 2 + i) depends on the order in which
  // they are pushed.
  constexpr std::size_t kKeys = 31;
  auto ref = [](Bytes& o, std::size_t r) {
    o.push_back(static_cast<std::uint8_t>(r >> 8));
    o.push_back(static_cast<std::uint8_t>(r));
  };
  std::vector<Bytes> objs;
  Bytes root = {0xAF, 0x11, static_cast<std::uint8_t>(dicts >> 8), static_cast<std::uint8_t>(dicts)};
  for (std::size_t i = 0; i < dicts; ++i) ref(root, kKeys + 2 + i);
  objs.push_back(root);
  for (std::size_t k = 0; k < kKeys; ++k) {
    Bytes key = {0x5F, 0x11, static_cast<std::uint8_t>(key_size >> 8), static_cast<std::uint8_t>(key_size)};
    // Each key repeats one letter, from 'A' upwards, so the 31 keys differ from the first byte and
    // none counts as a duplicate.
    key.resize(key.size() + key_size, static_cast<std::uint8_t>('A' + k));
    objs.push_back(key);
  }
  objs.push_back(hex("09"));
  Bytes dict = {0xDF, 0x10, kKeys};
  for (std::size_t k = 0; k < kKeys; ++k) ref(dict, 1 + k);
  for (std::size_t k = 0; k < kKeys; ++k) ref(dict, kKeys + 1);
  // Each dictionary is a separate object with the same bytes. The reader therefore meets the same
  // key references every time, which is what lets it copy the keys instead of decoding them.
  objs.insert(objs.end(), dicts, dict);
  return make_doc(objs, 4, 2);
}

// Keys copied from an earlier dictionary of the same keys cost what decoding
// them would: 500 such dictionaries of 8000-byte keys expand past the limit
// (keys alone 124 MB), 100 do not.
TEST(BinaryBadInput, CopiedKeysCountTowardsTheDecodingLimit) {
  auto small = read_binary(shared_long_keys(100, 8000));
  ASSERT_TRUE(small.has_value()) << small.error().text();
  const auto& items = small->as<Array>().items;
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.back().as<Dictionary>().entries.back().key, std::string(8000, 'A' + 30));
  // The document is about 315 KB, so the limit is 64 MiB plus 128 times that, roughly 107 MB. The
  // keys alone need 500 * 31 * 8000 = 124 MB. With 100 dictionaries they need 24.8 MB.
  auto large = read_binary(shared_long_keys(500, 8000));
  ASSERT_FALSE(large.has_value());
  EXPECT_NE(large.error().text().find("beyond the decoding limit"), std::string::npos) << large.error().text();
}

TEST(BinaryWriter, RefusesTooDeepValues) {
  Value v = make_bool(true);
  // Wraps from the inside out: each round moves the value so far into a new array, giving 513
  // arrays around the boolean, one more than the writer accepts.
  for (int i = 0; i < kMaxNestingDepth + 1; ++i) {
    Array a;
    a.items.push_back(std::move(v));
    v = Value(std::move(a));
  }
  Bytes out;
  BytesWriter w(out);
  auto r = write_binary(v, w);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("nests deeper than 512"), std::string::npos);
}

// A destination that refuses every write, so the encoder must stop and return the failure.
class FailingWriter final : public Writer {
 public:
  Result<void> write(ByteView) override { return fail("disk full"); }
};

TEST(BinaryWriter, DestinationErrorIsTheResult) {
  FailingWriter w;
  auto r = write_binary(make_string("x"), w);
  ASSERT_FALSE(r.has_value());
  // The whole text is compared, so the destination's error must come back without any added
  // context.
  EXPECT_EQ(r.error().text(), "disk full");
}

}  // namespace
}  // namespace tobrin::plist
