#include "server/remote_config.h"

#include <gtest/gtest.h>

namespace tobrin::server {
namespace {

TEST(RemoteConfigDecode, MembersByTheirNames) {
  auto c = decode_remote_config(
      R"({"latest":"20261030","min":"20260101","url":"https://u/","notes":"n","notesEn":"e","winUrl":"w",)"
      R"("winSha256":"ws","macUrl":"m","macSha256":"ms","iat":1767225600,"other":[1],"id":null})");
  ASSERT_TRUE(c) << c.error().text();
  const RemoteConfig want{"20261030", "20260101", "https://u/", "n", "e", "w", "ws", "m", "ms", 1767225600};
  EXPECT_EQ(*c, want);
  auto empty = decode_remote_config("null");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RemoteConfig{});
}

TEST(RemoteConfigDecode, RefusesWhatIsNotItsOwn) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"latest":1})", R"(remote config: member "latest" has the wrong type)"},
      {R"({"notesEn":["x"],"min":2})", R"(remote config: member "min" has the wrong type)"},
      {R"({"iat":1.0})", R"(remote config: member "iat" has the wrong type)"},
      {R"({"iat":"1"})", R"(remote config: member "iat" has the wrong type)"},
      {R"({"iat":9223372036854775808})", R"(remote config: member "iat" has the wrong type)"},
      {R"({"latest":"1","id":"k1"})", "remote config: payload carries an id"},
      {R"([])", "remote config: not an object"},
      {R"({"latest")", "remote config: not JSON"},
  };
  for (const auto& [payload, error] : cases) {
    auto c = decode_remote_config(payload);
    ASSERT_FALSE(c) << payload;
    EXPECT_EQ(c.error().text(), error);
    EXPECT_EQ(c.error().kind(), ErrorKind::kMalformed) << payload;
  }
}

}  // namespace
}  // namespace tobrin::server
