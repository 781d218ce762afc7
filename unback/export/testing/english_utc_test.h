// The set-up of the export tests: the catalogue in English and UTC as the
// local zone, so cell texts and times are fixed. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "i18n/catalogue.h"

namespace tobrin::unback::export_ {

class EnglishUtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

}  // namespace tobrin::unback::export_
