#include "unback/readers/personal/payload_rows.h"

#include <gtest/gtest.h>

#include <random>

#include "unback/readers/personal/contacts.h"

namespace tobrin::unback::personal {
namespace {

// Mutated payloads decode to records or fail as malformed; nothing else.
TEST(PayloadRowsTest, RandomMutationsOfAContactPayloadAreRecordsOrMalformed) {
  const std::string seed =
      R"([{"ID":1,"FirstName":"Ann","LastName":"Lee","Phones":[{"Label":"Mobile","Value":"+1"}],)"
      R"("HasAvatar":true,"AvatarID":7,"Note":"a\nb"},{"ID":2,"Addresses":[{"Label":"","Value":"x"}]}])";
  const std::string alphabet = "[]{}\",:0123456789-.eE tfnulr\\\x01\xff";
  std::mt19937 rng(23);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string p = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !p.empty(); ++e) {
      const std::size_t at = rng() % p.size();
      switch (rng() % 3) {
        case 0: p[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: p.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: p.erase(at, 1 + rng() % 8);
      }
    }
    bool read_all = false;
    auto r = parse_json_rows<Contact>(p, contact_from, [&]() -> Result<std::vector<Contact>> {
      read_all = true;
      return std::vector<Contact>{};
    });
    if (r) {
      ++decoded;
    } else {
      EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed) << p;
      EXPECT_FALSE(read_all) << p;
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tobrin::unback::personal
