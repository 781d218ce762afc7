/*
 * The index is run beside std::unordered_map, and the pool's views are compared with separate
 * copies of their texts. The inputs reach the empty key, embedded zero bytes, repeated keys and
 * texts longer than one block.
 */
#include "base/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace tobrin {
namespace {

// Against the standard map over keys that collide in short prefixes, grow the
// table many times and overflow a text block.
TEST(TextIndexTest, AgreesWithAStandardMap) {
  // A fixed seed gives the same keys on each run.
  std::mt19937 rng(11);
  std::vector<std::string> keys = {"", "a", "a|", "a|\x01", std::string(1, '\0'), std::string("\0a", 2),
                                   std::string((1 << 20) + 3, 'x')};
  for (int i = 0; i < 60000; ++i) {
    std::string k = std::to_string(rng() % 40000) + "|";
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) k += static_cast<char>('0' + rng() % 3);
    keys.push_back(std::move(k));
  }
  TextIndex index;
  std::unordered_map<std::string, std::size_t> want;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [value, fresh] = index.try_emplace(keys[i], i);
    auto [it, want_fresh] = want.try_emplace(keys[i], i);
    ASSERT_EQ(fresh, want_fresh) << i;
    // For a repeated key both maps must still hold the position of its first addition, not i.
    ASSERT_EQ(*value, it->second) << i;
  }
  EXPECT_EQ(index.size(), want.size());
  for (const auto& [k, v] : want) {
    auto* got = index.find(k);
    ASSERT_NE(got, nullptr) << k.size();
    EXPECT_EQ(*got, v);
  }
  EXPECT_EQ(index.find("absent"), nullptr);
  // One byte shorter than a stored key, so a mere prefix must not match.
  EXPECT_EQ(index.find(std::string((1 << 20) + 2, 'x')), nullptr);
}

TEST(TextIndexTest, StoredValuesCanBeChanged) {
  TextIndex index;
  EXPECT_EQ(index.find(""), nullptr);
  *index.try_emplace("k", 1).first = 5;
  EXPECT_EQ(*index.find("k"), 5u);
  // The refused 9 must leave the changed 5 in place.
  EXPECT_FALSE(index.try_emplace("k", 9).second);
  EXPECT_EQ(*index.find("k"), 5u);
}

TEST(TextPoolTest, CopiesStayPutAcrossBlocks) {
  TextPool pool;
  std::vector<std::pair<std::string_view, std::string>> kept;
  for (int i = 0; i < 3000; ++i) {
    // The multiples of 7 alone add up to over 2.3 million bytes, so more than two blocks are
    // filled.
    std::string text(static_cast<std::size_t>(i % 7 == 0 ? 1000 + i * 3 : i % 50), static_cast<char>('a' + i % 26));
    kept.emplace_back(pool.keep(text), text);
  }
  kept.emplace_back(pool.keep(std::string((1 << 20) + 1, 'z')), std::string((1 << 20) + 1, 'z'));
  // Compared only after the last addition, so an earlier copy that had moved would show.
  for (const auto& [view, text] : kept) EXPECT_EQ(view, text);
}

}  // namespace
}  // namespace tobrin
