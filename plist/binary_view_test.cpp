// The random-access view against the tree reader: the same values for
// written documents and for bounded random mutants of them (under the
// sanitizers), and clear errors for bad offsets, references and counts.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "plist/binary_view.h"
#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/plist.h"
#include "plist/testing/binary_test_util.h"

namespace tobrin::plist {
namespace {

using testing::make_doc;
using testing::same;

// The tree the view describes, built by following references the way a
// careful reader must: a container already open is a cycle, depth bounded.
// Dates are not the view's business: they fail with "date".
Result<Value> tree(const BinaryView& view, std::uint64_t ref, std::vector<std::uint64_t>& open) {
  const BinaryObject o = TRY(view.object(ref));
  using T = BinaryObject::Type;
  switch (o.type) {
    case T::kBoolean: return make_bool(o.bits != 0);
    case T::kInteger: return Value(Integer{o.negative, o.bits});
    case T::kReal: return Value(Real{o.wide, o.real()});
    case T::kDate: return fail("date");
    // bytes() points into the document, so the data is copied for the finished tree to stand on
    // its own.
    case T::kData: {
      const ByteView b = view.bytes(o);
      return make_data(Bytes(b.begin(), b.end()));
    }
    case T::kText:
    case T::kWideText: {
      std::string s;
      view.append_text(o, s);
      return make_string(std::move(s));
    }
    case T::kUid: return Value(Uid{o.bits});
    case T::kArray:
    case T::kDictionary: break;
  }
  // Containers are matched by offset, not by reference number, because two table entries may hold
  // the same offset. The list holds just the containers around this one, so an array that two
  // siblings share is read twice and is no cycle.
  if (std::find(open.begin(), open.end(), o.offset) != open.end()) return fail("cycle");
  // The list's size is the current depth, and a container is refused once kMaxNestingDepth others
  // are open around it, which is also where the writer stops.
  if (open.size() >= static_cast<std::size_t>(kMaxNestingDepth)) return fail("too deep");
  open.push_back(o.offset);
  // Pops the offset on every way out, including the early returns inside TRY, so that the list is
  // back to the caller's path when this call ends.
  struct Close {
    std::vector<std::uint64_t>& open;
    ~Close() { open.pop_back(); }
  } close{open};
  if (o.type == T::kArray) {
    Array a;
    // reference() does not check its index, so the loop must stay below count. The number it
    // yields may still be out of range; object() finds that in the nested call.
    for (std::uint64_t i = 0; i < o.count; ++i) a.items.push_back(TRY(tree(view, view.reference(o, i), open)));
    return Value(std::move(a));
  }
  Dictionary d;
  std::vector<std::string> keys;
  // All keys are read before the first value, so keys has count entries when the second loop
  // indexes it. A key that is a container is walked in full and then refused.
  for (std::uint64_t i = 0; i < o.count; ++i) {
    Value key = TRY(tree(view, view.reference(o, i), open));
    if (!key.is<String>()) return fail("key not text");
    keys.push_back(key.as<String>().value);
  }
  for (std::uint64_t i = 0; i < o.count; ++i) {
    // Values follow the keys in the list: with three entries, the value of entry 1 is reference 4.
    // It is read even when its key turns out to be a repeat, so an error inside it still fails the
    // document.
    Value value = TRY(tree(view, view.reference(o, o.count + i), open));
    // Searches just the keys before i; getting the end of that range back means that the key is
    // new.
    if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys[i]) ==
        keys.begin() + static_cast<std::ptrdiff_t>(i)) {
      d.add(keys[i], std::move(value));  // the first of equal keys wins, as in the tree reader
    }
  }
  return Value(std::move(d));
}

Result<Value> tree_of(ByteView doc) {
  const BinaryView view = TRY(BinaryView::open(doc));
  std::vector<std::uint64_t> open;
  return tree(view, view.top(), open);
}

Bytes write(const Value& v) {
  Bytes out;
  BytesWriter w(out);
  // EXPECT and not ASSERT, which can't be used in a function that returns a value: a failed write
  // is recorded and the caller gets whatever was written.
  EXPECT_TRUE(write_binary(v, w).has_value());
  return out;
}

Value random_tree(std::mt19937_64& rng, int depth) {
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  // At depth 0 just the eight scalar kinds can be drawn, which ends the recursion. Dates are left
  // out because tree() fails on them.
  const std::uint64_t kind = depth <= 0 ? pick(8) : pick(10);
  switch (kind) {
    // Shifting a 64-bit draw right by 0 to 63 varies its magnitude, so short and long encodings
    // both turn up; the signed shift keeps negative values negative.
    case 0: return make_int(static_cast<std::int64_t>(rng()) >> pick(64));
    case 1: return make_uint(rng() >> pick(64));
    // Eighths from 0 to 124.875 are exact in a float, so storing them in 32 bits loses nothing and
    // the comparison can be exact.
    case 2: return Value(Real{false, static_cast<double>(static_cast<float>(pick(1000)) / 8.0f)});
    case 3: return make_real(static_cast<double>(static_cast<std::int64_t>(rng())) / 3.0);
    case 4: return make_bool(pick(2) == 1);
    case 5: {
      // A count fits in the marker up to 14, so the texts of 15 and 16 characters need a separate
      // count. The non-ASCII ones are written as UTF-16, and the emoji takes two units there.
      const char* texts[] = {"", "a", "Type", "fifteen chars!!", "sixteen chars!!!", "caf\xC3\xA9",
                             "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 wide", "pid"};
      return make_string(texts[pick(std::size(texts))]);
    }
    case 6: return make_data(Bytes(pick(40), static_cast<std::uint8_t>(rng())));
    case 7: return Value(Uid{rng() >> pick(64)});
    case 8: {
      Array a;
      for (std::uint64_t n = pick(20); n > 0; --n) a.items.push_back(random_tree(rng, depth - 1));
      return Value(std::move(a));
    }
    default: {
      Dictionary d;
      const std::uint64_t n = pick(20);
      // Since 7 and 23 share no factor and n is at most 19, the keys differ: k0, k7, k14, k21, k5
      // and so on, out of sorted order, so the writer has to sort. Dictionaries of equal size get
      // equal keys, which also exercises its reuse of the last key order.
      for (std::uint64_t i = 0; i < n; ++i) d.add("k" + std::to_string(i * 7 % 23), random_tree(rng, depth - 1));
      Dictionary unique;
      for (auto& e : d.entries) {
        if (unique.find(e.key) == nullptr) unique.add(e.key, std::move(e.value));
      }
      return Value(std::move(unique));
    }
  }
}

TEST(BinaryView, SameValuesAsTheTreeReader) {
  // The seed is fixed, so the number in a failure message leads back to the same document when the
  // test is run again.
  std::mt19937_64 rng(15);
  for (int i = 0; i < 200; ++i) {
    const Bytes doc = write(random_tree(rng, 4));
    auto expected = read_binary(doc);
    ASSERT_TRUE(expected.has_value()) << expected.error().text();
    auto got = tree_of(doc);
    ASSERT_TRUE(got.has_value()) << "#" << i << ": " << got.error().text();
    EXPECT_TRUE(same(*expected, *got)) << "#" << i;
  }
}

TEST(BinaryView, WideOffsetsAndReferences) {
  // Three objects with 2-byte offsets and 16-byte references.
  Bytes refs(32, 0);
  // References are big-endian, so the last byte of each 16-byte group holds the value: the array
  // refers to objects 1 and 2. At this width reference() goes through load_width, which reads the
  // low eight bytes.
  refs[15] = 1;
  refs[31] = 2;
  Bytes array = {0xA2};
  append(array, refs);
  const Bytes doc = make_doc({array, {0x10, 0x07}, {0x51, 'x'}}, 2, 16);
  auto expected = read_binary(doc);
  ASSERT_TRUE(expected.has_value()) << expected.error().text();
  auto got = tree_of(doc);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(same(*expected, *got));
}

TEST(BinaryView, RefusesBadOffsetsReferencesAndCounts) {
  struct Case {
    const char* name;
    Bytes doc;
    std::uint64_t ref;  // the object asked for after a successful open
    const char* error;
  };
  Bytes past = make_doc({{0x10, 0x01}});
  past[past.size() - 32 - 1] = 0x40;  // the only offset points into the offset table
  const std::vector<Case> cases = {
      {"offset past the objects", past, 0, "past the object area"},
      {"reference past the table", make_doc({{0xA1, 0x05}}), 5, "reference 5 out of range (1 objects)"},
      {"array past the objects", make_doc({{0xA9, 0x00}}), 0, "array at 0x8 of 9 units exceeds the object area"},
      {"text past the objects", make_doc({{0x5F, 0x10, 0x30, 'a'}}), 0, "string at 0x8 of 48 units exceeds"},
      {"count that is no integer", make_doc({{0x4F, 0x50}}), 0, "count of data at 0x8 is not an integer"},
      {"unknown marker", make_doc({{0x70}}), 0, "unknown marker 0x70 at 0x8"},
      {"float of three bytes", make_doc({{0x21, 0, 0}}), 0, "unknown marker 0x21"},
      {"no objects", [] {
         Bytes d = make_doc({{0x08}});
         // The object count is the eight-byte field at offset 8 of the 32-byte trailer, hence 24
         // bytes from the end.
         store_be(d.data() + d.size() - 24, 0, 8);
         return d;
       }(), 0, "no objects"},
      {"not binary", Bytes(48, 'x'), 0, "not a binary property list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may fail here or only in object(), depending on what is broken; either way the error
    // must be Malformed and contain the expected words.
    auto view = BinaryView::open(c.doc);
    std::string error;
    if (!view) {
      error = view.error().text();
      EXPECT_EQ(view.error().kind(), ErrorKind::kMalformed);
    } else {
      auto o = view->object(c.ref);
      ASSERT_FALSE(o.has_value());
      error = o.error().text();
      EXPECT_EQ(o.error().kind(), ErrorKind::kMalformed);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The tree reader must refuse these documents too, except that nothing is asserted for the
    // reference case: there object 0 is well formed and the view is asked for number 5 directly.
    EXPECT_FALSE(read_binary(c.doc).has_value() && std::string(c.name) != "reference past the table");
  }
}

TEST(BinaryView, ACycleIsSeenByItsOffset) {
  // An array holding itself: the view hands out the reference, the careful
  // reader sees the open container, the tree reader refuses the document.
  const Bytes doc = make_doc({{0xA1, 0x00}});
  auto view = BinaryView::open(doc);
  ASSERT_TRUE(view.has_value());
  // This succeeds because object() checks that the reference list fits, without following what is
  // in it.
  auto top = view->object(0);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(view->reference(*top, 0), 0u);
  auto walked = tree_of(doc);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().text(), "cycle");
  EXPECT_FALSE(read_binary(doc).has_value());
}

const std::uint8_t kInteresting[] = {0x00, 0x08, 0x0F, 0x10, 0x13, 0x14, 0x1F, 0x22, 0x23, 0x4F,
                                     0x5F, 0x6F, 0x80, 0x87, 0x8F, 0xA0, 0xAF, 0xD0, 0xDF, 0xFF};

Bytes mutate(Bytes doc, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Makes one to three edits. A truncation can leave nothing, and the loop must then stop, since
  // pick(0) would divide by zero.
  for (int e = 1 + static_cast<int>(pick(3)); e > 0 && !doc.empty(); --e) {
    switch (pick(5)) {
      case 0: doc[pick(doc.size())] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
      case 1: doc[pick(doc.size())] = kInteresting[pick(sizeof kInteresting)]; break;
      case 2:  // the trailer: widths, counts, top, table offset
        // The minimum keeps the index inside a document that an earlier edit cut below 32 bytes.
        doc[doc.size() - 1 - pick(std::min<std::size_t>(32, doc.size()))] = static_cast<std::uint8_t>(rng());
        break;
      case 3: doc.resize(pick(doc.size())); break;
      default: doc[pick(doc.size())] = static_cast<std::uint8_t>(rng()); break;
    }
  }
  return doc;
}

// Whatever the tree reader takes, the view reads alike; whatever it refuses,
// the view's careful reader refuses too (dates apart: the view leaves them).
TEST(BinaryView, MutantsReadAsTheTreeReaderReadsThem) {
  std::mt19937_64 rng(1515);
  std::vector<Bytes> seeds;
  for (int i = 0; i < 8; ++i) seeds.push_back(write(random_tree(rng, 3)));
  std::size_t alike = 0, refused = 0;
  for (int i = 0; i < 6000; ++i) {
    const Bytes doc = mutate(seeds[static_cast<std::size_t>(rng() % seeds.size())], rng);
    auto expected = read_binary(doc);
    auto got = tree_of(doc);
    // The seeds hold no dates, but an edit can turn a marker into one. The walk stops there, so
    // its failure says nothing about the rest of the document, and this has to come before the two
    // results are compared.
    if (!got && got.error().text() == "date") continue;
    if (!expected) {
      ++refused;
      // Any error from the walk will do; the two readers need not give the same reason.
      ASSERT_FALSE(got.has_value()) << "#" << i << ": the tree reader refused: " << expected.error().text();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "#" << i << ": " << got.error().text();
    ASSERT_TRUE(same(*expected, *got)) << "#" << i;
    ++alike;
  }
  // Floors on both outcomes keep the test from passing emptily, as it would if nearly every mutant
  // were refused or hardly any were.
  EXPECT_GT(alike, 300u);
  EXPECT_GT(refused, 1500u);
}

}  // namespace
}  // namespace tobrin::plist
