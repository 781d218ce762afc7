#include "base/call_scope.h"

#include <gtest/gtest.h>

#include <thread>

namespace tobrin {
namespace {

TEST(CallScopeTest, SetForOneCallOnItsOwnThreadOnly) {
  EXPECT_FALSE(current_call().shown_device);
  EXPECT_FALSE(current_call().automatic);
  {
    ScopedCall outer({.shown_device = "UDID-A", .automatic = false});
    EXPECT_EQ(current_call().shown_device, "UDID-A");
    {
      ScopedCall inner({.shown_device = "", .automatic = true});
      EXPECT_EQ(current_call().shown_device, "");
      EXPECT_TRUE(current_call().automatic);
    }
    EXPECT_EQ(current_call().shown_device, "UDID-A");  // the outer one is back
    EXPECT_FALSE(current_call().automatic);
    std::optional<std::string> elsewhere = std::string("unset");
    std::thread([&] { elsewhere = current_call().shown_device; }).join();
    EXPECT_FALSE(elsewhere);  // another thread's work is no part of this call
  }
  EXPECT_FALSE(current_call().shown_device);
}

}  // namespace
}  // namespace tobrin
