// Bounded random mutation of valid binary documents: every mutant must either
// decode or fail with Malformed("binary"), and whatever decodes must encode
// and decode again to the same tree. Fixed seeds; runs in seconds under the
// sanitizers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/plist.h"
#include "plist/testing/binary_test_util.h"

namespace tobrin::plist {
namespace {

using testing::same;

Bytes write(const Value& v) {
  Bytes out;
  BytesWriter w(out);
  EXPECT_TRUE(write_binary(v, w).has_value());
  return out;
}

Value mixed_tree(std::size_t wide_keys) {
  Dictionary inner;
  inner.add("int", make_int(-5));
  inner.add("big", make_uint(~0ull));
  inner.add("real", make_real(2.5));
  inner.add("narrow", Value(Real{false, 0.5}));
  inner.add("nan", make_real(std::numeric_limits<double>::quiet_NaN()));
  inner.add("date", Value(Date{std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(86400))}));
  inner.add("uid", Value(Uid{300}));
  inner.add("true", make_bool(true));
  inner.add("data", make_data(Bytes(40, 0x5A)));
  inner.add("text", make_string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
  inner.add("long", make_string(std::string(20, 'L')));
  Array arr;
  arr.items = {Value(inner), make_string("text"), Value(Array{}), Value(Dictionary{}), make_int(70000)};
  Dictionary root;
  root.add("inner", Value(std::move(inner)));
  root.add("list", Value(std::move(arr)));
  for (std::size_t i = 0; i < wide_keys; ++i) root.add("k" + std::to_string(i), make_uint(i * 977));
  return Value(std::move(root));
}

std::vector<Bytes> seeds() {
  Value v = make_string("leaf");
  for (int i = 0; i < 20; ++i) {
    Array a;
    a.items = {v, make_int(i)};
    v = Value(std::move(a));
  }
  return {write(mixed_tree(0)), write(mixed_tree(300)), write(v), write(Value(Dictionary{}))};
}

const std::uint8_t kInteresting[] = {0x00, 0x01, 0x08, 0x0F, 0x10, 0x13, 0x14, 0x1F, 0x23, 0x33, 0x4F,
                                     0x5F, 0x6F, 0x7F, 0x80, 0x8F, 0xA0, 0xAF, 0xD0, 0xDF, 0xFF};

Bytes mutate(Bytes doc, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits && !doc.empty(); ++e) {
    switch (pick(7)) {
      case 0:  // flip a bit
        doc[pick(doc.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // an interesting byte
        doc[pick(doc.size())] = kInteresting[pick(sizeof kInteresting)];
        break;
      case 2:  // a random byte in the trailer, where the widths and counts live
        doc[doc.size() - 1 - pick(std::min<std::size_t>(32, doc.size()))] = static_cast<std::uint8_t>(rng());
        break;
      case 3:  // truncate
        doc.resize(pick(doc.size()));
        break;
      case 4: {  // insert a few bytes
        const std::size_t at = pick(doc.size());
        doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), 1 + pick(3), static_cast<std::uint8_t>(rng()));
        break;
      }
      case 5: {  // an extreme 8-byte trailer field
        if (doc.size() < 32) break;
        const std::size_t field = doc.size() - 24 + 8 * pick(3);
        const std::uint64_t values[] = {0, 1, 0xFF, 0x100, ~0ull, ~0ull / 2, 1ull << 32, doc.size()};
        store_be(doc.data() + field, values[pick(std::size(values))], 8);
        break;
      }
      default:  // a random byte anywhere
        doc[pick(doc.size())] = static_cast<std::uint8_t>(rng());
        break;
    }
  }
  return doc;
}

TEST(BinaryMutation, MutantsDecodeOrFailCleanly) {
  const std::vector<Bytes> docs = seeds();
  std::size_t decoded = 0, refused = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 1500; ++i) {
      const Bytes& base = docs[static_cast<std::size_t>(rng() % docs.size())];
      const Bytes doc = mutate(base, rng);
      auto r = read_binary(doc);
      if (!r) {
        ++refused;
        ASSERT_TRUE(is_malformed(r.error())) << "seed " << seed << " #" << i << ": " << r.error().text();
        ASSERT_EQ(r.error().find<Malformed>()->format, "binary");
        continue;
      }
      ++decoded;
      const Bytes again = write(*r);
      auto back = read_binary(again);
      ASSERT_TRUE(back.has_value()) << "seed " << seed << " #" << i << ": " << back.error().text();
      ASSERT_TRUE(same(*r, *back, /*loose=*/true)) << "seed " << seed << " #" << i;
      // The top-level decoder takes the same bytes through detection.
      auto top = decode(doc);
      if (top) {
        EXPECT_TRUE(top->format == Format::kBinary || doc.size() < 41);
      }
    }
  }
  // Both outcomes must be well represented, or the mutations test nothing.
  EXPECT_GT(decoded, 300u);
  EXPECT_GT(refused, 3000u);
}

}  // namespace
}  // namespace tobrin::plist
