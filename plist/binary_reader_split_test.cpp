// The split (multi-threaded) binary decode against the one-thread decode of
// the same bytes: equal trees for seeded random documents, and the same
// error text for documents that fail, wherever in a worker's range the fault
// lies.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "plist/binary_reader.h"
#include "plist/binary_reader_split.h"
#include "plist/forms.h"
#include "plist/testing/binary_test_util.h"

namespace tobrin::plist {
namespace {

using internal::BinarySplit;
using testing::same;

// Decodes `doc` in every mode; the modes are process-wide, so the last one
// put back is kAuto.
// `threaded`: whether threads read the split and kAuto results (a fallback
// to one reader would make the comparison empty).
struct Decodes {
  Result<Value> split, alone, automatic;
  bool split_threaded = false, auto_threaded = false;
};

Decodes decode_all(const Bytes& doc) {
  const std::uint64_t t0 = internal::binary_split_trees_ForTesting();
  internal::set_binary_split_ForTesting(BinarySplit::kAlways);
  Result<Value> split = read_binary(doc);
  const std::uint64_t t1 = internal::binary_split_trees_ForTesting();
  internal::set_binary_split_ForTesting(BinarySplit::kNever);
  Result<Value> alone = read_binary(doc);
  EXPECT_EQ(internal::binary_split_trees_ForTesting(), t1);
  internal::set_binary_split_ForTesting(BinarySplit::kAuto);
  Result<Value> automatic = read_binary(doc);
  const std::uint64_t t2 = internal::binary_split_trees_ForTesting();
  return {std::move(split), std::move(alone), std::move(automatic), t1 > t0, t2 > t1};
}

Decodes expect_same_outcome(const Bytes& doc, const std::string& name) {
  Decodes d = decode_all(doc);
  EXPECT_EQ(d.split.has_value(), d.alone.has_value()) << name;
  EXPECT_EQ(d.automatic.has_value(), d.alone.has_value()) << name;
  if (d.split.has_value() != d.alone.has_value() || d.automatic.has_value() != d.alone.has_value()) return d;
  if (d.alone) {
    EXPECT_TRUE(same(*d.split, *d.alone)) << name;
    EXPECT_TRUE(same(*d.automatic, *d.alone)) << name;
  } else {
    EXPECT_EQ(d.split.error().text(), d.alone.error().text()) << name;
    EXPECT_EQ(d.automatic.error().text(), d.alone.error().text()) << name;
    EXPECT_FALSE(d.split_threaded || d.auto_threaded) << name;
  }
  return d;
}

Bytes write(const Value& v) {
  Bytes out;
  BytesWriter w(out);
  EXPECT_TRUE(write_binary(v, w).has_value());
  return out;
}

class RandomTree {
 public:
  // `repeats`: some dictionaries repeat a key (the one-thread reader takes those).
  RandomTree(std::uint64_t seed, bool repeats) : rng_(seed), repeats_(repeats) {}

  // A root of `children` values; with `spine` the root is a small dictionary
  // whose "Items" holds them (the shape of a backup manifest).
  Value document(std::size_t children, bool spine) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < children; ++i) items.push_back(node(0));
    Value list = pick(2) == 0 ? Value(Array{std::move(items)}) : keyed(std::move(items));
    if (!spine) return list;
    Dictionary root;
    root.add("Version", make_uint(pick(100)));
    root.add("Items", std::move(list));
    root.add("Generator", make_string(word()));
    return Value(std::move(root));
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

  std::string word() {
    static const char* const kParts[] = {"a", "Name", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "x.y", "Size", "\xE2\x82\xAC"};
    std::string s;
    for (std::uint64_t i = 0, n = pick(6); i < n; ++i) s += kParts[pick(std::size(kParts))];
    return s;
  }

  // Mostly the keys k0, k1, ..., so dictionaries share key objects and
  // shapes; with repeats_ a dictionary may hold a key twice (the writer
  // keeps both, the reader drops the second).
  Value keyed(std::vector<Value> values) {
    Dictionary d;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::size_t k = repeats_ && pick(4) == 0 ? pick(i + 1) : i;
      d.add(pick(8) == 0 ? word() + "#" + std::to_string(k) : "k" + std::to_string(k), std::move(values[i]));
    }
    return Value(std::move(d));
  }

  Value node(int depth) {
    switch (pick(depth < 3 ? 11 : 8)) {
      case 0: return make_string(word());
      case 1: return make_int(static_cast<std::int64_t>(rng_()) >> pick(64));
      case 2: return make_uint(rng_() >> pick(64));
      case 3: return pick(2) == 0 ? make_real(static_cast<double>(rng_()) / 7.0) : Value(Real{false, 0.25});
      case 4: return make_bool(pick(2) == 0);
      case 5: return Value(Uid{pick(1000)});
      case 6: {
        Date d;
        d.instant = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(pick(4000000000)));
        return Value(d);
      }
      case 7: return make_data(Bytes(pick(300), static_cast<std::uint8_t>(pick(3))));
      default: {
        std::vector<Value> items;
        for (std::uint64_t i = 0, n = pick(12); i < n; ++i) items.push_back(node(depth + 1));
        return pick(2) == 0 ? Value(Array{std::move(items)}) : keyed(std::move(items));
      }
    }
  }

  std::mt19937_64 rng_;
  bool repeats_;
};

TEST(BinarySplit, RandomDocumentsDecodeToTheSameTree) {
  int threaded = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    RandomTree gen(seed, seed % 4 == 1);
    const std::size_t children = seed % 5 == 0 ? 2 + seed % 7 : 50 + seed * 37;
    const Bytes doc = write(gen.document(children, seed % 3 == 0));
    const Decodes d = expect_same_outcome(doc, "seed " + std::to_string(seed));
    threaded += d.split_threaded;
    if (seed % 4 != 1) {
      EXPECT_TRUE(d.split_threaded) << seed;
    }
    EXPECT_FALSE(d.auto_threaded) << "small document, seed " << seed;
  }
  // Repeated keys send some documents to the one-thread reader.
  EXPECT_GE(threaded, 30);
}

// Past the size and child-count thresholds, so kAuto splits too.
TEST(BinarySplit, LargeDocumentsDecodeToTheSameTree) {
  for (std::uint64_t seed = 100; seed < 104; ++seed) {
    RandomTree gen(seed, false);
    const Bytes doc = write(gen.document(12000, seed % 2 == 0));
    ASSERT_GE(doc.size(), internal::kSplitMinBytes) << seed;
    const Decodes d = expect_same_outcome(doc, "seed " + std::to_string(seed));
    EXPECT_TRUE(d.split_threaded && d.auto_threaded) << seed;
  }
}

// The benchmark's shape, smaller: {"Items": [record...], "Generator": ...},
// every record a dictionary of the same keys with a nested list and record.
Value records_tree(std::size_t n) {
  std::mt19937_64 rng(20261231);
  Array items;
  for (std::size_t i = 0; i < n; ++i) {
    Dictionary d;
    d.add("CFBundleIdentifier", make_string("com.example." + std::to_string(rng() % 100000)));
    d.add("Name", make_string(i % 7 == 0 ? "R\xC3\xA9sum\xC3\xA9" : "name" + std::to_string(i)));
    d.add("Index", make_int(static_cast<std::int64_t>(i)));
    d.add("Delta", make_int(-static_cast<std::int64_t>(rng() % 100000)));
    d.add("Ratio", make_real(static_cast<double>(rng() % 1000000) / 997.0));
    d.add("Enabled", make_bool(rng() % 2 == 0));
    d.add("Modified", Value(Date{std::chrono::sys_time<std::chrono::nanoseconds>(
                          std::chrono::seconds(1500000000 + static_cast<std::int64_t>(rng() % 300000000)))}));
    Bytes blob(96 + rng() % 160);
    for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
    d.add("Digest", make_data(std::move(blob)));
    Array tags;
    for (std::size_t t = 0, k = rng() % 5; t < k; ++t) tags.items.push_back(make_string("t" + std::to_string(rng() % 9)));
    d.add("Tags", Value(std::move(tags)));
    Dictionary meta;
    meta.add("Owner", make_string("o" + std::to_string(rng() % 50)));
    meta.add("Version", make_uint(rng() % 50));
    d.add("Meta", Value(std::move(meta)));
    items.items.push_back(Value(std::move(d)));
  }
  Dictionary root;
  root.add("Items", Value(std::move(items)));
  root.add("Generator", make_string("plist_bench"));
  return Value(std::move(root));
}

TEST(BinarySplit, BenchmarkShapedDocumentDecodesToTheSameTree) {
  const Bytes doc = write(records_tree(4000));
  ASSERT_GE(doc.size(), internal::kSplitMinBytes);
  const Decodes d = expect_same_outcome(doc, "records");
  EXPECT_TRUE(d.split_threaded && d.auto_threaded);
  ASSERT_TRUE(d.alone.has_value());
  EXPECT_EQ(d.alone->as<Dictionary>().find("Items")->as<Array>().items.size(), 4000u);
}

// Hand-built documents: 4-byte offsets, 2-byte references.
class Builder {
 public:
  std::uint64_t add(Bytes object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  std::uint64_t text(const std::string& s) {
    Bytes o = counted(0x5, s.size());
    o.insert(o.end(), s.begin(), s.end());
    return add(std::move(o));
  }
  std::uint64_t array(const std::vector<std::uint64_t>& refs) {
    Bytes o = counted(0xA, refs.size());
    for (std::uint64_t r : refs) append_ref(o, r);
    return add(std::move(o));
  }
  std::uint64_t dict(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) {
    Bytes o = counted(0xD, keys.size());
    for (std::uint64_t r : keys) append_ref(o, r);
    for (std::uint64_t r : values) append_ref(o, r);
    return add(std::move(o));
  }
  // Reserves an object to be filled later (a reference to a later object).
  void set(std::uint64_t at, Bytes object) { objects_[at] = std::move(object); }
  Bytes doc(std::uint64_t top) const { return testing::make_doc(objects_, 4, 2, top); }

  static Bytes counted(unsigned kind, std::uint64_t n) {
    if (n < 15) return {static_cast<std::uint8_t>(kind << 4 | n)};
    return {static_cast<std::uint8_t>(kind << 4 | 0xF), 0x11, static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
  }
  static void append_ref(Bytes& o, std::uint64_t r) {
    o.push_back(static_cast<std::uint8_t>(r >> 8));
    o.push_back(static_cast<std::uint8_t>(r));
  }

 private:
  std::vector<Bytes> objects_;
};

// A root array of `n` records, each a dictionary of shared keys and a padding
// data object, large enough for kAuto to split. `fault` replaces record `at`.
Bytes records_doc(std::size_t n, std::size_t at, const std::function<std::uint64_t(Builder&, std::uint64_t)>& fault) {
  Builder b;
  const std::uint64_t root = b.add({});
  const std::uint64_t k1 = b.text("Name"), k2 = b.text("Blob"), shared = b.text("shared");
  Bytes pad = Builder::counted(0x4, 300);
  pad.resize(pad.size() + 300, 0x5A);
  std::vector<std::uint64_t> refs;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == at && fault) {
      refs.push_back(fault(b, root));
      continue;
    }
    refs.push_back(b.dict({k1, k2}, {i % 3 == 0 ? shared : b.text("n" + std::to_string(i)), b.add(pad)}));
  }
  Bytes top = Builder::counted(0xA, n);
  for (std::uint64_t r : refs) Builder::append_ref(top, r);
  b.set(root, std::move(top));
  return b.doc(root);
}

// Faults placed inside the last worker's range; each must fail (or, for the
// duplicate key, decode) exactly as the one-thread reader does.
TEST(BinarySplit, FaultsInAWorkersRangeGiveTheOneThreadOutcome) {
  const std::size_t n = 3600, at = 3300;
  const struct {
    const char* name;
    bool ok;
    std::function<std::uint64_t(Builder&, std::uint64_t)> fault;
  } cases[] = {
      {"none", true, nullptr},
      {"record contains the root", false,
       [](Builder& b, std::uint64_t root) { return b.array({b.array({b.text("x"), root})}); }},
      {"record contains itself deep down",
       false,
       [](Builder& b, std::uint64_t) {
         const std::uint64_t self = b.add({});
         const std::uint64_t down = b.array({b.array({self})});
         b.set(self, {0xA1, static_cast<std::uint8_t>(down >> 8), static_cast<std::uint8_t>(down)});
         return self;
       }},
      {"unknown marker", false, [](Builder& b, std::uint64_t) { return b.array({b.add({0x70})}); }},
      {"key is not a string", false,
       [](Builder& b, std::uint64_t) { return b.dict({b.add({0x10, 0x01})}, {b.text("v")}); }},
      {"duplicate key keeps the first pair", true,
       [](Builder& b, std::uint64_t) {
         const std::uint64_t k = b.text("k");
         return b.dict({k, k}, {b.text("first"), b.text("second")});
       }},
      {"reference out of range", false, [](Builder&, std::uint64_t) { return std::uint64_t{0xFFFF}; }},
  };
  for (const auto& c : cases) {
    const Bytes doc = records_doc(n, at, c.fault);
    ASSERT_GE(doc.size(), internal::kSplitMinBytes) << c.name;
    const Decodes d = expect_same_outcome(doc, c.name);
    EXPECT_EQ(d.alone.has_value(), c.ok) << c.name << (d.alone ? "" : ": " + d.alone.error().text());
    // A repeated key is left to the one-thread reader.
    const bool plain = c.fault == nullptr;
    EXPECT_EQ(d.split_threaded, plain) << c.name;
    EXPECT_EQ(d.auto_threaded, plain) << c.name;
  }
}

// Every child shares one array whose expansion takes 30% of the budget (its
// leaves are large data, so few nodes are built): the
// split readers together must refuse the four children just as one reader
// does, though each one's share would fit its own budget.
TEST(BinarySplit, ExpansionBudgetHoldsAcrossWorkers) {
  for (const std::size_t children : {4u, 3u}) {
    Builder b;
    const std::uint64_t root = b.add({});
    Bytes blob = Builder::counted(0x4, 4000);
    blob.resize(blob.size() + 4000, 0x11);
    const std::uint64_t leaf = b.add(std::move(blob));
    const std::uint64_t inner = b.array(std::vector<std::uint64_t>(300, leaf));
    const std::uint64_t node = sizeof(Value);
    const std::uint64_t per_inner = node + 300 * node + 300 * (node + 4000);
    const std::uint64_t fanout = (kBinaryExpansionBase * 3 / 10) / per_inner;
    const std::uint64_t outer = b.array(std::vector<std::uint64_t>(fanout, inner));
    Bytes top = Builder::counted(0xA, children);
    for (std::size_t i = 0; i < children; ++i) Builder::append_ref(top, outer);
    b.set(root, std::move(top));
    const Bytes doc = b.doc(root);
    const Decodes d = expect_same_outcome(doc, std::to_string(children) + " children");
    const bool over = children == 4;
    EXPECT_EQ(!d.alone.has_value(), over) << children;
    if (over) {
      EXPECT_NE(d.alone.error().text().find("beyond the decoding limit"), std::string::npos);
    }
    EXPECT_EQ(d.split_threaded, !over) << children;
  }
}

}  // namespace
}  // namespace tobrin::plist
