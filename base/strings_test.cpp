#include "base/strings.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

TEST(StringsTest, Trim) {
  EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII space
  EXPECT_EQ(trim("\r a=b \r", " \t"), "\r a=b \r");
  EXPECT_EQ(trim(" \ta=b\t ", " \t"), "a=b");
}

TEST(StringsTest, LetterCase) {
  EXPECT_EQ(ascii_lower("Com.Example-APP_1"), "com.example-app_1");
  EXPECT_EQ(ascii_upper("f2lx-k9?"), "F2LX-K9?");
  EXPECT_EQ(ascii_lower("\xc3\x84Z"), "\xc3\x84z");  // bytes above 0x7f unchanged
  EXPECT_TRUE(iequals("UTF-8", "utf-8"));
  EXPECT_TRUE(iequals("", ""));
  EXPECT_FALSE(iequals("utf-8", "utf-80"));
  EXPECT_FALSE(iequals("@", "`"));  // neighbours of the letters do not fold
  EXPECT_FALSE(iequals("[", "{"));
}

}  // namespace
}  // namespace tobrin
