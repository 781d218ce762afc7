/*
 * Checks unarchive() from the outside: archives go in as bytes, and decoded roots or exact error
 * texts come out. Most inputs are assembled entry by entry with RawArchive, so they can hold
 * shapes the encoder does not write, such as gaps, cycles and wrong members; the first test uses
 * the real encoder instead. decode() serves the cases that must succeed and failure() those that
 * must not, while is_unexpected_failure() separates the unarchive error with its resolution path
 * from errors that are returned plainly. Entry numbers in the expected texts follow the order in
 * which each test adds its entries.
 */
#include "device/dtx/archive_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "device/dtx/archive_encoder.h"
#include "device/dtx/testing/print.h"
#include "device/dtx/testing/raw_archive.h"

namespace tobrin::device::dtx {
namespace {

using namespace testing;

List decode(const RawArchive& a) { return MUST(unarchive(a.bytes())); }

// If the decode succeeds by mistake, the empty string makes the caller's text check fail too, and
// no error is read from a good result.
std::string failure(const RawArchive& a) {
  auto r = unarchive(a.bytes());
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().text();
}

// Matches only the unarchive error: its prefix and a path that starts at the root. Header errors,
// missing decoders and bad class references carry no stack, so they do not pass.
bool is_unexpected_failure(const std::string& text) {
  return text.starts_with("keyed archive: unarchive failed: ") && text.find("; stack: root") != std::string::npos;
}

TEST(ArchiveDecoder, ReadsWhatTheEncoderWritesInEveryForm) {
  Dict d;
  d.add("name", "hello");
  // The integers are chosen to survive the trip: -2 stays signed and 7 is already unsigned. A
  // signed 7 would come back as an unsigned one and compare unequal.
  d.add("values", List{Dynamic(std::int64_t{-2}), Dynamic(std::uint64_t{7}), Dynamic(0.5), Dynamic(2.5f), Dynamic(true),
                       Dynamic(Bytes{1, 2, 3})});
  const Bytes binary = MUST(archive(d));
  const List got = MUST(unarchive(binary));
  ASSERT_EQ(got.size(), 1u);
  // Non-negative integers come back unsigned, as the property-list reader gives them.
  Dict want;
  want.add("name", "hello");
  want.add("values", List{Dynamic(std::int64_t{-2}), Dynamic(std::uint64_t{7}), Dynamic(0.5), Dynamic(2.5f),
                          Dynamic(true), Dynamic(Bytes{1, 2, 3})});
  // The encoder writes a single "root" top, so the whole dictionary is the one element of the
  // list.
  EXPECT_EQ(got[0], Dynamic(want));
  // XML keeps no real width: the 4-byte real comes back 8 bytes wide.
  const plist::Value tree = MUST(build_archive(d));
  // Encodes the tree build_archive() gives for the same value, so only the property-list form
  // differs from the binary case above.
  const Bytes xml = MUST(plist::encode(tree, plist::EncodeOptions{plist::Format::kXml, "\t"}));
  Dict want_xml;
  want_xml.add("name", "hello");
  want_xml.add("values", List{Dynamic(std::int64_t{-2}), Dynamic(std::uint64_t{7}), Dynamic(0.5), Dynamic(2.5),
                              Dynamic(true), Dynamic(Bytes{1, 2, 3})});
  EXPECT_EQ(MUST(unarchive(xml)), (List{Dynamic(want_xml)}));
}

TEST(ArchiveDecoder, TopOfNumberedRoots) {
  RawArchive a;
  const auto x = a.add(str("x"));
  const auto y = a.add(uint(2));
  a.top().add("$0", uid(x));
  a.top().add("$1", uid(y));
  EXPECT_EQ(decode(a), (List{Dynamic("x"), Dynamic(std::uint64_t{2})}));

  // Two roots numbered 0 and 2 leave "$1" without an entry. That must fail instead of returning a
  // shorter list.
  RawArchive gap;
  gap.top().add("$0", uid(gap.add(str("x"))));
  gap.top().add("$2", uid(gap.add(str("y"))));
  EXPECT_TRUE(is_unexpected_failure(failure(gap))) << failure(gap);

  // No roots at all is not an error: the result is an empty list.
  RawArchive empty;
  EXPECT_TRUE(decode(empty).empty());
}

TEST(ArchiveDecoder, HeaderChecksInOrder) {
  // Each row breaks the header from the first check on; the first broken check names the error.
  struct Row {
    const char* name;
    // A dropped key is left out of the archive; bad_archiver keeps the key but gives it another
    // name. Flags for later checks stay set in the early rows, which is what proves the order: "no
    // archiver" also lacks the top, the objects and the version, yet must report the archiver.
    bool drop_archiver, bad_archiver, drop_top, drop_objects, drop_version;
    // Used only when drop_version is false. The last three rows show that neither a real 100000.0
    // nor a negative integer passes as the version.
    plist::Value version;
    const char* error;
  };
  const Row rows[] = {
      {"no archiver", true, false, true, true, true, uint(1), "keyed archive: missing \"$archiver\""},
      {"wrong archiver", false, true, true, true, true, uint(1), "keyed archive: unsupported archiver"},
      {"no top", false, false, true, true, true, uint(1), "keyed archive: missing \"$top\""},
      {"no objects", false, false, false, true, true, uint(1), "keyed archive: missing \"$objects\""},
      {"no version", false, false, false, false, true, uint(1), "keyed archive: missing \"$version\""},
      {"version 99999", false, false, false, false, false, uint(99999), "keyed archive: unsupported archive version"},
      {"version real", false, false, false, false, false, real(100000.0), "keyed archive: unsupported archive version"},
      {"version signed", false, false, false, false, false, sint(-100000), "keyed archive: unsupported archive version"},
  };
  for (const Row& r : rows) {
    // The header is built by hand, since each row needs a different part of it missing. Empty
    // "$top" and "$objects" are enough, because the version is checked before any root is
    // resolved.
    plist::Dictionary d;
    if (!r.drop_archiver) d.add("$archiver", str(r.bad_archiver ? "NSArchiver" : "NSKeyedArchiver"));
    if (!r.drop_top) d.add("$top", plist::Value(plist::Dictionary{}));
    if (!r.drop_objects) d.add("$objects", plist::Value(plist::Array{}));
    if (!r.drop_version) d.add("$version", r.version);
    const Bytes bytes = MUST(plist::encode(plist::Value(d), plist::EncodeOptions{}));
    auto got = unarchive(bytes);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().text(), r.error) << r.name;
  }
}

TEST(ArchiveDecoder, NotAPropertyListGivesTheReadersError) {
  // Empty input already fails in the property-list reader, whose own error must come through
  // without the unarchive prefix.
  auto empty = unarchive({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text().starts_with("plist: decode")) << empty.error().text();
  // An array is a valid property list, so the reader accepts it and the failure arises in the
  // archive decoder, with a path.
  auto top_array = unarchive(MUST(plist::encode(plist::Value(plist::Array{}), plist::EncodeOptions{})));
  ASSERT_FALSE(top_array);
  EXPECT_TRUE(is_unexpected_failure(top_array.error().text())) << top_array.error().text();
}

TEST(ArchiveDecoder, EntriesAndReferences) {
  RawArchive a;
  const auto s = a.add(str("same"));
  // A set decodes to a list that keeps order and repeats: naming one entry twice gives two
  // elements. UID 0 is resolved like any other reference and gives the text of entry 0.
  const auto set = a.add_object("NSSet", {{"NS.objects", uids({s, s, 0})}});
  a.set_root(set);
  EXPECT_EQ(decode(a), (List{Dynamic(List{Dynamic("same"), Dynamic("same"), Dynamic("$null")})}));

  RawArchive strings;
  const auto text = strings.add_object("NSMutableString", {{"NS.string", str("mutable")}});
  const auto bytes = strings.add_object("NSMutableData", {{"NS.data", data({9})}});
  // A data object without its "NS.data" member decodes to an empty Dynamic instead of failing.
  const auto no_data = strings.add_object("NSMutableData", {});
  strings.set_root(strings.add_object("NSMutableArray", {{"NS.objects", uids({text, bytes, no_data})}}));
  EXPECT_EQ(decode(strings), (List{Dynamic(List{Dynamic("mutable"), Dynamic(Bytes{9}), Dynamic()})}));
}

// Large data is moved out of the decoded list when one reference names it;
// every other reference still gets the whole bytes.
TEST(ArchiveDecoder, LargeDataReachesEveryReference) {
  // Three bytes past the limit, so the data qualifies for being moved. The multiplier 7 is odd, so
  // the pattern runs through all 256 byte values before it repeats, and an emptied, cut or shifted
  // copy compares unequal.
  Bytes big(kMovedDataBytes + 3);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const Dynamic b(big);
  struct Case {
    const char* name;
    std::function<void(RawArchive&)> build;
    List want;
  };
  const std::vector<Case> cases = {
      {"root only", [&](RawArchive& a) { a.set_root(a.add(data(big))); }, {b}},
      {"one entry twice in a list",
       [&](RawArchive& a) {
         const auto d = a.add(data(big));
         a.set_root(a.add_object("NSArray", {{"NS.objects", uids({d, d})}}));
       },
       {Dynamic(List{b, b})}},
      {"mutable data object twice",
       [&](RawArchive& a) {
         // The bytes lie inside the object entry, so the data itself is named nowhere; the
         // references that matter are the two to the object.
         const auto d = a.add_object("NSMutableData", {{"NS.data", data(big)}});
         a.set_root(a.add_object("NSArray", {{"NS.objects", uids({d, d})}}));
       },
       {Dynamic(List{b, b})}},
      {"data object twice",
       [&](RawArchive& a) {
         // NSData is decoded through the class registry, unlike NSMutableData above, so the
         // sharing rule needs its own case on that route.
         const auto d = a.add_object("NSData", {{"NS.data", data(big)}});
         a.set_root(a.add_object("NSArray", {{"NS.objects", uids({d, d})}}));
       },
       {Dynamic(List{b, b})}},
      {"two roots and a list",
       [&](RawArchive& a) {
         // The references come from different places, one from the top and one from a list. If
         // those in "$top" were not counted, the first root could take the bytes and leave the
         // list with nothing.
         const auto d = a.add(data(big));
         a.top().add("$0", uid(d));
         a.top().add("$1", uid(a.add_object("NSArray", {{"NS.objects", uids({d})}})));
       },
       {b, Dynamic(List{b})}},
  };
  for (const Case& c : cases) {
    RawArchive a;
    c.build(a);
    EXPECT_EQ(decode(a), c.want) << c.name;
  }
}

TEST(ArchiveDecoder, DictionaryKeys) {
  RawArchive numbers;
  const auto k1 = numbers.add(uint(1));
  const auto k2 = numbers.add(uint(2));
  const auto v = numbers.add(str("v"));
  // Integer keys become their decimal text, so 1 and 2 are found as "1" and "2". Three values face
  // two keys here.
  numbers.set_root(numbers.add_object("NSDictionary", {{"NS.keys", uids({k1, k2})}, {"NS.objects", uids({v, v, v})}}));
  Dict want;
  want.add("1", "v");
  want.add("2", "v");
  EXPECT_EQ(decode(numbers), (List{Dynamic(want)}));  // the third value is dropped

  RawArchive fewer_values;
  const auto a = fewer_values.add(str("a"));
  // Surplus values are tolerated, but a key without a value is not: three keys with two values end
  // the decode.
  fewer_values.set_root(
      fewer_values.add_object("NSDictionary", {{"NS.keys", uids({a, a, a})}, {"NS.objects", uids({a, a})}}));
  EXPECT_TRUE(is_unexpected_failure(failure(fewer_values)));

  RawArchive mixed;
  const auto sk = mixed.add(str("k"));
  const auto ik = mixed.add(uint(3));
  // Text keys and integer keys each work alone, but one dictionary may not mix them.
  mixed.set_root(mixed.add_object("NSMutableDictionary", {{"NS.keys", uids({sk, ik})}, {"NS.objects", uids({sk, sk})}}));
  EXPECT_TRUE(is_unexpected_failure(failure(mixed)));

  RawArchive twice;
  const auto key = twice.add(str("k"));
  const auto first = twice.add(str("first"));
  const auto later = twice.add(str("later"));
  twice.set_root(twice.add_object("NSDictionary", {{"NS.keys", uids({key, key})}, {"NS.objects", uids({first, later})}}));
  Dict later_wins;
  later_wins.add("k", "later");
  EXPECT_EQ(decode(twice), (List{Dynamic(later_wins)}));

  // Past the short-dictionary path: twenty keys, then k3, k0 and k19 again.
  RawArchive many;
  // Positions 20, 21 and 22 repeat k3, k0 and k19, that is, a key from the middle, the first and
  // the last.
  plist::Array key_uids, value_uids;
  const std::vector<std::string> again = {"k3", "k0", "k19"};
  for (std::size_t i = 0; i < 23; ++i) {
    const std::string name = i < 20 ? "k" + std::to_string(i) : again[i - 20];
    key_uids.items.push_back(uid(many.add(str(name))));
    value_uids.items.push_back(uid(many.add(str("v" + std::to_string(i)))));
  }
  many.set_root(many.add_object("NSDictionary", {{"NS.keys", plist::Value(key_uids)}, {"NS.objects", plist::Value(value_uids)}}));
  Dict first_place_last_value;
  for (std::size_t i = 0; i < 20; ++i) {
    // Names the position whose value must win: k0 gets v21, k3 gets v20, k19 gets v22, and the
    // rest keep their own, such as k5 with v5. Keys stay in the order of their first appearance.
    const std::size_t from = i == 0 ? 21 : i == 3 ? 20 : i == 19 ? 22 : i;
    first_place_last_value.add("k" + std::to_string(i), "v" + std::to_string(from));
  }
  EXPECT_EQ(decode(many), (List{Dynamic(first_place_last_value)}));
}

// These errors must arrive as they are, with neither the unarchive prefix nor a path; the first is
// compared in full to show it.
TEST(ArchiveDecoder, ReturnedErrors) {
  RawArchive no_decoder;
  no_decoder.set_root(no_decoder.add_object("NSAttributedString", {}));
  EXPECT_EQ(failure(no_decoder), "keyed archive: no decoder for class \"NSAttributedString\"");

  RawArchive no_class;
  plist::Dictionary object;
  object.add("NS.objects", uids({}));
  no_class.set_root(no_class.add(plist::Value(object)));
  EXPECT_TRUE(failure(no_class).starts_with("keyed archive: bad class reference in entry 1: missing"));

  // None of these kinds may stand as a table entry of its own, even though UIDs and arrays are
  // normal inside an object's members.
  for (plist::Value odd : {plist::Value(plist::Date{}), uid(0), plist::Value(plist::Array{})}) {
    RawArchive a;
    a.set_root(a.add(odd));
    EXPECT_TRUE(failure(a).starts_with("keyed archive: unsupported entry 1: ")) << failure(a);
  }
}

TEST(ArchiveDecoder, UnexpectedFailuresCarryTheResolutionPath) {
  RawArchive a;
  // The integer 4 stands where a UID is required. This array takes entry 1 and its class record
  // entry 2, so the outer array becomes entry 3, as the expected path shows.
  const auto bad = a.add_object("NSArray", {{"NS.objects", plist::Value(plist::Array{{uint(4)}})}});
  const auto outer = a.add_object("NSMutableArray", {{"NS.objects", uids({bad})}});
  a.set_root(outer);
  const std::string text = failure(a);
  EXPECT_EQ(text,
            "keyed archive: unarchive failed: member \"NS.objects\" holds integer, not a UID; "
            "stack: root > entry 3 (NSMutableArray) > entry 1 (NSArray)");

  RawArchive beyond;
  // The root itself names an entry past the end of the table, so the failure comes before any
  // object is on the path.
  beyond.set_root(99);
  EXPECT_TRUE(is_unexpected_failure(failure(beyond)));
}

// A member that must name an entry says what it holds instead.
TEST(ArchiveDecoder, AMemberThatNamesNoEntrySaysWhatItHolds) {
  const struct {
    const char* name;
    // nullopt leaves the member out altogether, which is a different failure from a member of the
    // wrong kind.
    std::optional<plist::Value> domain;
    std::string want;  // the failure's description
  } cases[] = {
      {"missing", std::nullopt, "member \"NSDomain\" is missing"},
      {"an integer", uint(1), "member \"NSDomain\" is integer, not a UID"},
      {"a text", str("x"), "member \"NSDomain\" is string, not a UID"},
      {"past the table", uid(99), "member \"NSDomain\" refers to UID 99 beyond the object table (%N entries)"},
  };
  for (const auto& c : cases) {
    RawArchive a;
    std::vector<std::pair<std::string, plist::Value>> members = {{"NSCode", uint(3)}};
    if (c.domain) members.emplace_back("NSDomain", *c.domain);
    a.set_root(a.add_object("NSError", std::move(members)));
    std::string want = c.want;
    // The size of the table is known only after the archive is built, so the placeholder is filled
    // in here.
    if (const auto at = want.find("%N"); at != std::string::npos) want.replace(at, 2, std::to_string(a.size()));
    EXPECT_EQ(failure(a), "keyed archive: unarchive failed: " + want + "; stack: root > entry 1 (NSError)") << c.name;
  }
  // With a valid domain the decoder gets as far as "NSUserInfo", which shows the order in which it
  // reads the members. The domain text is entry 1, so the error object is entry 2.
  RawArchive named;
  const auto domain = named.add(str("NSPOSIXErrorDomain"));
  named.set_root(named.add_object("NSError", {{"NSCode", uint(3)}, {"NSDomain", uid(domain)}}));
  EXPECT_EQ(failure(named), "keyed archive: unarchive failed: member \"NSUserInfo\" is missing; "
                           "stack: root > entry 2 (NSError)")
      << "past the domain, the next member";
}

TEST(ArchiveDecoder, CyclesDeepNestingAndSharedGraphsStopWithAnError) {
  RawArchive cycle;
  // The entry's number is needed before its contents exist, because the array must list itself.
  const auto self = cycle.reserve();
  const auto cls = cycle.add_class("NSArray");
  cycle.set_object(self, cls, {{"NS.objects", uids({self})}});
  cycle.set_root(self);
  EXPECT_TRUE(failure(cycle).find("reference cycle through entry 1") != std::string::npos) << failure(cycle);

  // 100 000 arrays, each holding the next.
  RawArchive deep;
  const auto array_class = deep.add_class("NSArray");
  constexpr std::uint64_t kDepth = 100000;
  // All the arrays share one class record, so they occupy consecutive entries and first + i + 1 is
  // the next one. The last holds an empty list.
  const std::uint64_t first = deep.size();
  for (std::uint64_t i = 0; i < kDepth; ++i) {
    plist::Dictionary o;
    o.add("$class", uid(array_class));
    o.add("NS.objects", i + 1 < kDepth ? uids({first + i + 1}) : uids({}));
    deep.add(plist::Value(std::move(o)));
  }
  deep.set_root(first);
  EXPECT_TRUE(failure(deep).find("nested deeper than 512") != std::string::npos);

  // Each array holds the next one twice, 40 deep: 2^40 values if nothing stopped it.
  RawArchive doubling;
  const auto dcls = doubling.add_class("NSArray");
  const std::uint64_t start = doubling.size();
  for (std::uint64_t i = 0; i < 40; ++i) {
    plist::Dictionary o;
    o.add("$class", uid(dcls));
    // The 40th array names the leaf, added right after the loop. A table of some 43 entries earns
    // 43 * 256 = 11008 values, below the minimum, so the budget is 65536 and the decode stops far
    // short of 2^40.
    o.add("NS.objects", uids({start + i + 1, start + i + 1}));
    doubling.add(plist::Value(std::move(o)));
  }
  doubling.add(str("leaf"));
  doubling.set_root(start);
  EXPECT_TRUE(failure(doubling).find("values decoded") != std::string::npos);

  // One large text referenced many times passes the byte budget; a small one does not.
  auto many_references = [](std::size_t text_size, std::size_t references) {
    RawArchive a;
    const auto text = a.add(str(std::string(text_size, 'x')));
    plist::Array refs;
    for (std::size_t i = 0; i < references; ++i) refs.items.push_back(uid(text));
    a.set_root(a.add_object("NSArray", {{"NS.objects", plist::Value(std::move(refs))}}));
    return a;
  };
  // 64 references to 1 MiB ask for 64 MiB, while an archive of little more than 1 MiB earns about
  // 16 MiB at 16 bytes per input byte.
  EXPECT_TRUE(failure(many_references(1 << 20, 64)).find("bytes of text and data decoded") != std::string::npos);
  // 20000 references to 8 bytes come to 160000 bytes and about 20000 values, under both minimum
  // budgets, so plain sharing still decodes.
  EXPECT_EQ(decode(many_references(8, 20000)).front().as<List>().size(), 20000u);
}

}  // namespace
}  // namespace tobrin::device::dtx
