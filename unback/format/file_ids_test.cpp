#include "unback/format/file_ids.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_util/log_capture.h"

namespace tobrin::unback::format {
namespace {

// SHA-1 of "HomeDomain-Library/SMS/sms.db", as a device names that file.
constexpr std::string_view kSmsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

TEST(FileIds, OnlyFortyLowerCaseHexDigitsBecomeAPath) {
  struct Case {
    std::string_view id;
    const char* why;
  };
  const std::string upper = "3D0D7E5FB2CE288813306E4D4636395E047A3D28";
  const std::string with_nul = std::string(kSmsId.substr(0, 39)) + std::string(1, '\0');
  const Case refused[] = {
      {"", "empty"},
      {"3d", "two characters"},
      {kSmsId.substr(0, 39), "39 digits"},
      {std::string(kSmsId) + "0", "41 digits"},
      {upper, "upper case"},
      {"3d0d7e5fb2ce288813306e4d4636395e047a3d2g", "a letter past f"},
      {"/tmp/sentinel/file/00000000000000000000000", "absolute"},
      {"../sentinel/x00000000000000000000000000000", "climbs"},
      {"3d/0d7e5fb2ce288813306e4d4636395e047a3d28", "a separator"},
      {with_nul, "a NUL byte"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(is_file_id(c.id));
    EXPECT_EQ(stored_file_path(c.id), std::nullopt);
  }
  EXPECT_TRUE(is_file_id(kSmsId));
  EXPECT_EQ(stored_file_path(kSmsId), "3d/" + std::string(kSmsId));
}

TEST(FileIds, ARefusedRowIsLoggedOnceWithABoundedId) {
  test_util::LogCapture log;
  EXPECT_EQ(stored_file_of_row(kSmsId), "3d/" + std::string(kSmsId));
  EXPECT_TRUE(log.records().empty());
  const std::string huge = "/" + std::string(1 << 20, 'a');
  EXPECT_EQ(stored_file_of_row(huge), std::nullopt);
  const auto seen = log.records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, log::Level::kWarn);
  ASSERT_EQ(seen[0].attrs.size(), 1u);
  EXPECT_EQ(seen[0].attrs[0].key, "fileID");
  EXPECT_EQ(seen[0].attrs[0].value, huge.substr(0, 64));
}

}  // namespace
}  // namespace tobrin::unback::format
