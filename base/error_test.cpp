#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace tobrin {
namespace {

constexpr ErrorId kErrTest{"test sentinel"};

struct PortDetail {
  int port;
};

TEST(ErrorTest, FullTextJoinsTheChain) {
  Error e = Error::wrap("outer", Error::wrap("inner", Error("root")));
  EXPECT_EQ(e.text(), "outer: inner: root");
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(e.root().message(), "root");
}

TEST(ErrorTest, KindIdentityAndDetailAreFoundAnywhereInTheChain) {
  Error e = Error::wrap("read header",
                        Error::wrap("conn", Error(kErrTest, ErrorKind::kEndOfStream)
                                                .with_detail(PortDetail{62078})));
  EXPECT_TRUE(e.is_end_of_stream());
  EXPECT_EQ(e.root_kind(), ErrorKind::kEndOfStream);
  EXPECT_TRUE(e.is(kErrTest));
  ASSERT_NE(e.find<PortDetail>(), nullptr);
  EXPECT_EQ(e.find<PortDetail>()->port, 62078);
  EXPECT_EQ(e.find<int>(), nullptr);
  EXPECT_FALSE(Error("x").is(kErrTest));
  EXPECT_FALSE(Error("x").is_timeout());
}

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return x * 2;
}

Result<int> doubled_wrapped(int v) {
  int x = TRY_WRAP(parse_positive(v), "doubling");
  return x * 2;
}

Result<void> check_void(bool ok) {
  if (!ok) return fail("bad");
  return {};
}

Result<int> uses_void(bool ok) {
  TRY(check_void(ok));
  return 1;
}

TEST(ResultTest, TryPropagatesAndWraps) {
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(doubled(-1).error().text(), "not positive");
  EXPECT_EQ(doubled_wrapped(-1).error().text(), "doubling: not positive");
  EXPECT_EQ(uses_void(true).value(), 1);
  EXPECT_FALSE(uses_void(false).has_value());
}

}  // namespace
}  // namespace tobrin
