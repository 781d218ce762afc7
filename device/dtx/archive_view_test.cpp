// The direct path of the keyed-archive decoder against the tree path: the
// archives it takes decode to the same values, those it leaves get the tree
// path's value or error, and so do bounded random mutants of both (under the
// sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/archive_view.h"
#include "device/dtx/testing/print.h"
#include "device/dtx/testing/raw_archive.h"

namespace tobrin::device::dtx {
namespace {

using testing::RawArchive;

// Exact equality: the same alternative everywhere, reals by their bits.
bool same(const Dynamic& a, const Dynamic& b) {
  // Once the kinds match, b holds the same alternative as a, so the lookups on b below cannot
  // miss.
  if (a.kind() != b.kind()) return false;
  // Comparing bits lets a NaN equal itself and keeps 0.0 apart from -0.0; == would do the reverse
  // on both counts. A mutant that changes the bytes of a real can produce either.
  if (const auto* x = a.get_if<double>()) return std::memcmp(x, b.get_if<double>(), sizeof(double)) == 0;
  if (const auto* x = a.get_if<float>()) return std::memcmp(x, b.get_if<float>(), sizeof(float)) == 0;
  if (const auto* x = a.get_if<List>()) {
    const List& y = b.as<List>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.get_if<Dict>()) {
    const Dict& y = b.as<Dict>();
    // With equal keys in equal order, index i names the same entry in both dictionaries, so the
    // values can be compared by position.
    if (x->keys() != y.keys()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same(x->values()[i], y.values()[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Wrapping both lists sends them through the recursive overload, which also compares their
// lengths.
bool same(const List& a, const List& b) { return same(Dynamic(a), Dynamic(b)); }

// unarchive() gives exactly what the tree path gives: the same values or the same error.
void expect_as_tree(ByteView bytes, const std::string& where) {
  auto fast = unarchive(bytes);
  auto tree = unarchive_tree(bytes);
  // The message is built only on a mismatch, when exactly one side has failed, and the conditional
  // picks the error of that side.
  ASSERT_EQ(fast.has_value(), tree.has_value()) << where << ": " << (fast ? tree.error().text() : fast.error().text());
  if (fast) {
    ASSERT_TRUE(same(*fast, *tree)) << where;
  } else {
    // Comparing the texts shows that a declined archive reports the tree path's own error and not
    // one made up by the direct path.
    ASSERT_EQ(fast.error().text(), tree.error().text()) << where;
  }
}

Dict dict(std::initializer_list<std::pair<const char*, Dynamic>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) d.add(k, v);
  return d;
}

// The shape of a system-monitor sample: rows of loads, lists and a table.
Dynamic sample_rows(std::size_t processes) {
  List per_cpu;
  for (int c = 0; c < 4; ++c) per_cpu.emplace_back(dict({{"TotalLoad", Dynamic(10.0 * c)}}));
  List system;
  for (std::uint64_t i = 0; i < 12; ++i) system.emplace_back(i * 1000);
  Dict table;
  for (std::size_t p = 0; p < processes; ++p) {
    // Each row mixes widths and signs: for p = 2 it holds 302, "process-2", 1.0, -1, 2^40 (too
    // wide for 32 bits) and true, under the key "302".
    List values = {Dynamic(std::uint64_t{300 + p}), Dynamic("process-" + std::to_string(p)), Dynamic(0.5 * p),
                   Dynamic(std::int64_t{-1}), Dynamic(std::uint64_t{1} << 40), Dynamic(true)};
    table.add(std::to_string(300 + p), Dynamic(std::move(values)));
  }
  return Dynamic(List{
      Dynamic(dict({{"Type", Dynamic(std::uint64_t{41})},
                    {"CPUCount", Dynamic(std::uint64_t{4})},
                    {"CPUUsage", Dynamic(dict({{"TotalLoad", Dynamic(25.5)}, {"UserLoad", Dynamic(1.5f)}}))},
                    {"PerCPUUsage", Dynamic(std::move(per_cpu))},
                    {"System", Dynamic(std::move(system))}})),
      Dynamic(dict({{"Type", Dynamic(std::uint64_t{5})}, {"Processes", Dynamic(std::move(table))}})),
  });
}

std::vector<Dynamic> taken_values() {
  Dict wide;
  // 37 and 41 share no factor, so the 40 keys are distinct but out of order: i = 0, 1, 2, 3 gives
  // key0, key37, key33, key29. The values run from -20 to 19.
  for (int i = 0; i < 40; ++i) wide.add("key" + std::to_string(i * 37 % 41), Dynamic(std::int64_t{i - 20}));
  // The values reach for edges: the largest unsigned 64-bit number, a negative one, both real
  // widths, characters of two, three and four UTF-8 bytes, data with a zero byte inside, and empty
  // containers.
  return {
      Dynamic(std::uint64_t{7}),
      Dynamic(std::int64_t{-3}),
      Dynamic(~std::uint64_t{0}),
      Dynamic(2.5),
      Dynamic(0.25f),
      Dynamic(true),
      Dynamic("text"),
      Dynamic("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
      Dynamic(Bytes{1, 2, 3, 0, 255}),
      Dynamic(List{}),
      Dynamic(List{Dynamic(List{Dynamic("a"), Dynamic(std::uint64_t{1})}), Dynamic(Dict{})}),
      Dynamic(std::move(wide)),
      sample_rows(30),
  };
}

TEST(ArchiveView, TakesPlainArchivesWithTheTreeValues) {
  for (const Dynamic& v : taken_values()) {
    SCOPED_TRACE(general_text(v).substr(0, 80));
    const Bytes bytes = MUST(archive(v));
    auto fast = unarchive_plain(bytes);
    // The direct path must really take these archives. Comparing through unarchive() alone would
    // also pass if it declined everything, since the tree path would then supply every value.
    ASSERT_TRUE(fast.has_value());
    auto tree = unarchive_tree(bytes);
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    EXPECT_TRUE(same(*fast, *tree));
    // An archive with one root decodes to a list of one value.
    EXPECT_EQ(fast->size(), 1u);
  }
}

// Archives the direct path leaves to the tree path, with what that gives.
TEST(ArchiveView, LeavesTheRestToTheTreePath) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* tree_error;  // nullptr: the tree path decodes it
  };
  std::vector<Case> cases;
  {
    RawArchive a;
    // The class record takes entry 1, so the object added next becomes entry 2, the number its own
    // list names.
    const auto cls = a.add_class("NSArray");
    plist::Dictionary self;
    self.add("$class", testing::uid(cls));
    self.add("NS.objects", testing::uids({2}));
    a.add(plist::Value(std::move(self)));  // entry 2 lists itself
    a.set_root(2);
    cases.push_back({"reference cycle", a.bytes(), "reference cycle through entry 2"});
  }
  {
    RawArchive a;
    const auto cls = a.add_class("NSDictionary");
    const auto k = a.add(testing::str("k"));
    // A separate entry with the same text: the two key UIDs differ, so the repetition shows only
    // when the texts they lead to are compared.
    const auto k2 = a.add(testing::str("k"));
    const auto one = a.add(testing::uint(1)), two = a.add(testing::uint(2));
    plist::Dictionary d;
    d.add("$class", testing::uid(cls));
    d.add("NS.keys", testing::uids({k, k2}));
    d.add("NS.objects", testing::uids({one, two}));
    a.set_root(a.add(plist::Value(std::move(d))));
    cases.push_back({"a key twice", a.bytes(), nullptr});
  }
  {
    RawArchive a;
    a.add(testing::str("orphan"));
    plist::Dictionary nested;
    nested.add("inner", plist::Value(plist::Dictionary{}));
    a.add(plist::Value(std::move(nested)));  // nothing refers to it
    // The root is the text in entry 1. The dictionary in entry 2 is never reached from it, but the
    // direct path checks unreferenced entries too and has to decline.
    a.set_root(1);
    cases.push_back({"an orphan object with a nested dictionary", a.bytes(), nullptr});
  }
  {
    RawArchive a;
    plist::Dictionary record;  // read on the way to the root, never resolved
    record.add("$classname", testing::str("NSArray"));
    plist::Array held;
    held.items.push_back(plist::Value(plist::Date{}));
    record.add("NS.objects", plist::Value(std::move(held)));
    const auto cls = a.add(plist::Value(std::move(record)));
    plist::Dictionary root;
    root.add("$class", testing::uid(cls));
    // The root's own list is empty, so its value does not depend on the date inside its class
    // record, and the tree path still decodes the archive.
    root.add("NS.objects", testing::uids({}));
    a.set_root(a.add(plist::Value(std::move(root))));
    cases.push_back({"a date in the list of a class record", a.bytes(), nullptr});
  }
  {
    RawArchive a;  // a record for each object, as a device writes them; the last one's list differs
    // Reserving the number first places the outer object ahead of its items, although its list can
    // be filled in only once their numbers are known.
    const auto outer = a.reserve();
    const auto outer_cls = a.add_class("NSArray");
    plist::Array items;
    for (int i = 0; i < 3; ++i) {
      const auto n = a.reserve();
      plist::Dictionary record;
      plist::Array chain;
      // Records 0 and 1 hold a text here and record 2 a date, with the same keys and list length.
      // Checking the first record and assuming the rest alike would let the date through.
      chain.items.push_back(i < 2 ? testing::str("NSArray") : plist::Value(plist::Date{}));
      chain.items.push_back(testing::str("NSObject"));
      record.add("$classes", plist::Value(std::move(chain)));
      record.add("$classname", testing::str("NSArray"));
      a.set_object(n, a.add(plist::Value(std::move(record))), {{"NS.objects", testing::uids({})}});
      items.items.push_back(testing::uid(n));
    }
    a.set_object(outer, outer_cls, {{"NS.objects", plist::Value(std::move(items))}});
    a.set_root(outer);
    cases.push_back({"a date in the list of the last of like class records", a.bytes(), nullptr});
  }
  {
    RawArchive a;
    a.add(plist::Value(plist::Date{}));
    a.set_root(1);
    cases.push_back({"a date entry", a.bytes(), "unsupported entry 1"});
  }
  {
    RawArchive a;
    const auto cls = a.add_class("NSDate");
    plist::Dictionary d;
    d.add("$class", testing::uid(cls));
    d.add("NS.time", testing::real(1.5));
    a.set_root(a.add(plist::Value(std::move(d))));
    cases.push_back({"a registry class", a.bytes(), nullptr});
  }
  {
    RawArchive a;
    a.set_root(9);
    cases.push_back({"root past the table", a.bytes(), "UID 9 beyond the object table"});
  }
  {
    RawArchive a;
    a.add(testing::uint(5));
    a.set_root(1);
    cases.push_back({"an XML archive", a.bytes(plist::Format::kXml), nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declining is asserted on its own, because the comparison at the end of the loop gives the
    // same outcome whichever path produced the value.
    EXPECT_FALSE(unarchive_plain(c.bytes).has_value());
    auto tree = unarchive_tree(c.bytes);
    if (c.tree_error == nullptr) {
      EXPECT_TRUE(tree.has_value()) << tree.error().text();
    } else {
      ASSERT_FALSE(tree.has_value());
      EXPECT_NE(tree.error().text().find(c.tree_error), std::string::npos) << tree.error().text();
    }
    expect_as_tree(c.bytes, c.name);
  }
}

constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x08, 0x10, 0x13, 0x14, 0x23, 0x33, 0x4f, 0x5f,
                                         0x6f, 0x80, 0x87, 0xa0, 0xa2, 0xd0, 0xd2, 0xff};

TEST(ArchiveView, MutantsDecodeAsThroughTheTree) {
  std::vector<Bytes> seeds;
  for (const Dynamic& v : taken_values()) seeds.push_back(MUST(archive(v)));
  // The fixed seed makes mutant i the same on every run, so the number in a failure message is
  // enough to reproduce it.
  std::mt19937_64 rng(1505);
  // n must not be zero; the loop below checks that the mutant is not empty before it draws a
  // position.
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t taken = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes b = seeds[below(seeds.size())];
    // One to three edits per mutant; a later edit may hit the same byte again.
    for (std::size_t e = 1 + below(3); e > 0 && !b.empty(); --e) {
      const std::size_t at = below(b.size());
      switch (below(4)) {
        // Flips a single bit: a draw of 3 flips the bit of value 8.
        case 0: b[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
        case 1: b[at] = kInteresting[below(sizeof kInteresting)]; break;
        // Aims at the last 32 bytes, where a binary property list keeps its trailer with the
        // widths, counts and offsets; in 100 bytes these are positions 68 to 99. Uniform draws
        // would seldom land there in a long archive.
        case 2: b[b.size() - 1 - below(std::min<std::size_t>(32, b.size()))] = static_cast<std::uint8_t>(rng()); break;
        default: b[at] = static_cast<std::uint8_t>(rng()); break;
      }
    }
    if (unarchive_plain(b)) ++taken;
    expect_as_tree(b, "mutant " + std::to_string(i));
    // A fatal assertion returns only from expect_as_tree, so the loop has to stop itself or it
    // would go on after the first failing mutant.
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 150u);  // the direct path saw mutants it had to read
}

}  // namespace
}  // namespace tobrin::device::dtx
