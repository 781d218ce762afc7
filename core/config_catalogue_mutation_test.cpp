// Bounded random mutations of the inputs core decodes: the settings file,
// the catalogue files and catalogue formats. Fixed seeds; every input must
// give a value or a clean error, never a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "i18n/catalogue.h"
#include "core/config.h"
#include "i18n/message_format.h"

namespace tobrin::core {
namespace {

std::string mutate(std::string s, std::mt19937& rng) {
  static const char kAlphabet[] = "[]{}:-#'\"\n \t,&*!|>%?@`\\2sd";
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4);
        break;
      case 1: s.insert(pos, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
      case 2:
        if (pos < s.size()) s[pos] = static_cast<char>(rng() & 0xff);
        break;
      default:
        if (!s.empty()) s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 16));
        break;
    }
  }
  return s;
}

TEST(MutationTest, ConfigParser) {
  const std::string seeds[] = {
      "version: 2\ndataPath: \"/home/u/data\"\nbackupPath: /b\n",
      "version: 1\nlist: [1, 2, {a: b}]\nmap:\n  x: 1\n  y: [z]\n",
      "# comment\n'q': \"a\\\"b\"\n? complex\n: value\n",
  };
  std::mt19937 rng(20261231);
  int ok = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string in = mutate(seeds[round % 3], rng);
    auto r = parse_config(in);
    if (r) {
      ++ok;
      // What was read can be written and read back.
      auto again = parse_config(emit_config(*r));
      ASSERT_TRUE(again) << in;
      EXPECT_EQ(again->size(), r->size()) << in;
    }
  }
  EXPECT_GT(ok, 100);
}

TEST(MutationTest, DeepNestingIsRefusedNotRecursed) {
  EXPECT_FALSE(parse_config(std::string(100000, '[')));
  std::string indented;
  for (int i = 0; i < 5000; ++i) indented += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_FALSE(parse_config(indented));
  EXPECT_FALSE(parse_config(std::string(2u << 20, '#')));
}

TEST(MutationTest, CatalogueParserAndFormatter) {
  std::string seed(i18n::embedded_catalogue_en().substr(0, 2000));
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string in = mutate(seed, rng);
    (void)i18n::MessageTable::parse(in);  // survival only
    std::string f = mutate("Put %s back on %[1]s: %d left, 100%%", rng);
    std::string out = i18n::format_message(f, {std::string("a"), std::int64_t{3}});
    EXPECT_LT(out.size(), f.size() * 8 + 64) << f;
    (void)i18n::format_verbs(f);  // survival only
  }
}

}  // namespace
}  // namespace tobrin::core
