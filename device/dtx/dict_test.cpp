// Dictionaries that share one key list: a change to one never shows in another.
#include <gtest/gtest.h>

#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {
namespace {

TEST(Dict, SharedKeysAreCopiedOnChange) {
  const auto names = std::make_shared<const Dict::Keys>(Dict::Keys{"pid", "name"});
  Dict a = Dict::of_unique(names, List{Dynamic(std::uint64_t{1}), Dynamic("one")});
  // The third value has no key and is dropped.
  Dict b = Dict::of_unique(names, List{Dynamic(std::uint64_t{2}), Dynamic("two"), Dynamic("dropped")});
  ASSERT_EQ(b.size(), 2u);
  // Compares addresses, not contents: neither dictionary has copied the list yet.
  EXPECT_EQ(&a.keys(), &b.keys());  // one list for both

  a.add("extra", Dynamic(true));
  // Replacing a value leaves the key list shared; the new key on the next line is what makes b
  // copy it.
  b.set("name", Dynamic("renamed"));
  b.set("other", Dynamic(false));
  // c now shares the list that b made for itself, so the add below must copy again although b owns
  // its keys.
  Dict c = b;
  c.add("only-c", Dynamic(std::int64_t{3}));

  EXPECT_EQ(*names, (Dict::Keys{"pid", "name"}));
  EXPECT_EQ(a.keys(), (Dict::Keys{"pid", "name", "extra"}));
  EXPECT_EQ(b.keys(), (Dict::Keys{"pid", "name", "other"}));
  EXPECT_EQ(c.keys(), (Dict::Keys{"pid", "name", "other", "only-c"}));
  EXPECT_EQ(*b.find("name"), Dynamic("renamed"));
  EXPECT_EQ(*a.find("name"), Dynamic("one"));
  EXPECT_EQ(c.find("only-c")->as<std::int64_t>(), 3);
  EXPECT_EQ(b.find("only-c"), nullptr);
}

TEST(Dict, FewerValuesThanSharedKeysKeepsThePairs) {
  const auto names = std::make_shared<const Dict::Keys>(Dict::Keys{"a", "b", "c"});
  // A shared list cannot be cut for one dictionary alone, so d gets its own copy of the first two
  // keys and names keeps all three.
  const Dict d = Dict::of_unique(names, List{Dynamic(std::uint64_t{1}), Dynamic(std::uint64_t{2})});
  EXPECT_EQ(d.keys(), (Dict::Keys{"a", "b"}));
  EXPECT_EQ(d.values().size(), 2u);
  EXPECT_EQ(*names, (Dict::Keys{"a", "b", "c"}));
  // Equal by content, whether the keys are shared or not.
  Dict plain;
  plain.add("a", Dynamic(std::uint64_t{1}));
  plain.add("b", Dynamic(std::uint64_t{2}));
  // d holds a shortened copy and plain built its keys one by one; keys, their order and values
  // decide.
  EXPECT_EQ(d, plain);
  EXPECT_TRUE(Dict().empty());
  EXPECT_EQ(Dict().find("a"), nullptr);
}

}  // namespace
}  // namespace tobrin::device::dtx
