#include "platform/call_args.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

// nlohmann's own reading of a body: the tree of one array, or nullopt.
std::optional<Json> library_reading(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  return j;
}

const std::vector<std::string> kBodies = {
    "[]", " [ ] ", "\xEF\xBB\xBF[1]", "\r\n\t[\"a\"]\n",
    R"(["plain", "", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "\u0000"])",
    "[\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"]",
    R"([0, -0, 1.5e3, -12, 18446744073709551615, true, false, null])",
    R"([{"a":"]","b":["\"}",{"c":[]}],"a":2}, [[["x,y"]]], {}])",
    R"(["{\"rows\":[{\"k\":\"v\"}]}", 3, {"x":"y"}])",
    // Refused, each by both readers.
    "", "[", "]", "[,]", "[1,]", "[,1]", "[1 2]", "[1]]", "[1] x", "{\"a\":1}", "\"text\"", "1",
    "[\"open]", "[\"bad \\x escape\"]", "[\"raw \x01 control\"]", "[\"tab\tinside\"]",
    "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\\ud800x\"]", "[\"\\u12\"]", "[\"\\u12G4\"]",
    "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xE4\xB8\"]", "[\"\xFF\"]",
    "[tru]", "[nul]", "[01]", "[1.]", "[+1]", "[{\"a\" 1}]", "[{\"a\":1]", "[[1}]", "[\xEF\xBB\xBF" "1]",
    "\xEF\xBB[1]", "[1]\xEF\xBB\xBF", "[/*c*/1]", "[1e999]",
};

TEST(CallArgs, ReadsEveryBodyAsTheLibraryDoes) {
  for (const std::string& body : kBodies) {
    EXPECT_EQ(parse_call_args(body), library_reading(body)) << body;
  }
}

TEST(CallArgs, ReadsMutatedBodiesAsTheLibraryDoes) {
  const std::string alphabet = "[]{}\",:\\/ u0123456789abcdefDEFtrunl.-+e\x01\x7F\xC3\xA9\xED\xF0\x9F";
  std::mt19937 rng(41);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string body = kBodies[rng() % 9];
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const std::size_t at = body.empty() ? 0 : rng() % body.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (!body.empty()) body[at] = c; break;
        default: if (!body.empty()) body.erase(at, 1); break;
      }
    }
    const auto ours = parse_call_args(body);
    ASSERT_EQ(ours, library_reading(body)) << body;
    accepted += ours.has_value();
  }
  // The mutations must reach both sides of the rules.
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(accepted, 19000);
}

TEST(CallArgs, ALargeTextArgumentIsReadWhole) {
  std::string text(3u << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4096) text[i] = '"';
  const std::string body = Json::array({text, 7}).dump();
  const auto args = parse_call_args(body);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 2u);
  EXPECT_TRUE((*args)[0] == text);
  EXPECT_EQ((*args)[1], 7);
}

}  // namespace
}  // namespace tobrin::platform
