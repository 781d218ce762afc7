/*
 * Checks that a key behaves like a std::string holding the same bytes, whether its text is inline
 * or on the heap. One list of sample texts drives the tests of construction, assignment, copying,
 * moving, aliasing and ordering, and a shared helper compares every way of reading a key with the
 * expected string.
 */
#include "plist/key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tobrin::plist {
namespace {

// Texts on both sides of the inline limit, with bytes a C string would cut.
std::vector<std::string> texts() {
  // 23 bytes fill the inline room exactly and 24 is the first size that needs a heap block.
  std::vector<std::string> out = {"", "a", std::string(22, 'b'), std::string(23, 'c'), std::string(24, 'd'),
                                  std::string(8000, 'e'), std::string("a\0b", 3), std::string(30, '\0'),
                                  "CFBundleIdentifier", "\xC3\xA9\xFF"};
  // A 24-byte heap text whose own last byte is NUL, so a length found by scanning for NUL would
  // come out as 23.
  out.push_back(std::string(23, 'x') + '\0');
  return out;
}

void expect_holds(const Key& k, const std::string& want, const std::string& what) {
  EXPECT_EQ(k.size(), want.size()) << what;
  EXPECT_EQ(k.empty(), want.empty()) << what;
  EXPECT_EQ(std::string(k.data(), k.size()), want) << what;
  // Reads one byte past the text, which must be the terminator even when the text itself contains
  // NULs.
  EXPECT_EQ(k.c_str()[k.size()], '\0') << what;
  EXPECT_EQ(k.str(), want) << what;
  EXPECT_TRUE(k == want) << what;
}

TEST(PlistKey, HoldsEveryTextWhole) {
  for (const std::string& t : texts()) {
    const std::string what = "size " + std::to_string(t.size());
    expect_holds(Key(t), t, what);
    expect_holds(Key(std::string_view(t)), t, what);
    Key assigned("seed that is longer than the inline room");
    assigned = t;
    expect_holds(assigned, t, what + " assigned over a heap text");
    Key small("s");
    small = t;
    expect_holds(small, t, what + " assigned over an inline text");
  }
  expect_holds(Key(), "", "default");
  expect_holds(Key("lit"), "lit", "literal");
}

TEST(PlistKey, CopiesAreDeepAndMovesEmptyTheSource) {
  for (const std::string& t : texts()) {
    const std::string what = "size " + std::to_string(t.size());
    std::optional<Key> original(t);
    Key copy(*original);
    Key assigned("x");
    assigned = *original;
    original.reset();  // a copy sharing the block would now dangle
    expect_holds(copy, t, what + " copy");
    expect_holds(assigned, t, what + " copy-assigned");

    Key moved(std::move(copy));
    expect_holds(moved, t, what + " moved");
    // Reading a moved-from key is deliberate: unlike std::string, Key promises to be empty
    // afterwards.
    expect_holds(copy, "", what + " moved-from");
    Key target(std::string(40, 'z'));
    target = std::move(moved);
    expect_holds(target, t, what + " move-assigned");
    expect_holds(moved, "", what + " move-assigned-from");
    copy = target;  // a moved-from key takes a value again
    expect_holds(copy, t, what + " reused");
  }
}

TEST(PlistKey, SelfAssignmentAndAliasedTextKeepTheValue) {
  for (const std::string& t : texts()) {
    const std::string what = "size " + std::to_string(t.size());
    Key k(t);
    Key& same = k;
    // Going through a reference makes source and target the same object, which the assignment
    // operators must detect; a move would otherwise free the block it is about to take over.
    k = same;
    expect_holds(k, t, what + " self copy");
    k = std::move(same);
    expect_holds(k, t, what + " self move");
    if (t.empty()) continue;
    // The argument points into the key's own storage, so the new text must be built before the old
    // is released. The 24-byte samples also shrink to 23 here and go from heap to inline.
    k.assign(k.view().substr(1));
    expect_holds(k, t.substr(1), what + " own tail");
  }
}

TEST(PlistKey, ComparesAsUnsignedBytesLikeString) {
  std::vector<std::string> all = texts();
  // Bytes 0x7F and 0x80 swap places if char is compared as signed, and the 24-byte text extends an
  // inline sample, so a heap key is compared with its own inline prefix.
  all.insert(all.end(), {"A", "B", "a\x7F", "a\x80", std::string("a\0", 2), "ab", std::string(23, 'c') + "a"});
  for (const std::string& x : all) {
    for (const std::string& y : all) {
      const Key kx(x), ky(y);
      EXPECT_EQ(kx == ky, x == y) << x.size() << " " << y.size();
      EXPECT_EQ(kx < ky, x < y) << x.size() << " " << y.size();
      EXPECT_EQ(kx < y, x < y);
      // With the string on the left, the compiler reverses Key's operator<=>.
      EXPECT_EQ(y < kx, y < x);
      EXPECT_EQ(kx != std::string_view(y), x != y);
    }
  }
  EXPECT_TRUE(Key("abc") == "abc");
  EXPECT_TRUE("abd" > Key("abc"));
  std::vector<Key> keys(all.begin(), all.end());
  // Sorting moves inline and heap keys through one another. The texts are all distinct, so both
  // sorts have just one valid result.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a < b; });
  std::sort(all.begin(), all.end());
  ASSERT_EQ(keys.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(keys[i].str(), all[i]) << i;
}

}  // namespace
}  // namespace tobrin::plist
