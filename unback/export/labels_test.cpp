#include "unback/export/labels.h"

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "unback/export/testing/english_utc_test.h"

namespace tobrin::unback::export_ {
namespace {

using LabelsTest = EnglishUtcTest;

TEST_F(LabelsTest, CodeLabels) {
  EXPECT_EQ(code_label(0), "Denied");
  EXPECT_EQ(code_label(2), "Allowed");
  EXPECT_EQ(code_label(3), "Limited");
  EXPECT_EQ(code_label(4), "Allowed Once");
  for (std::int64_t v : {1, 5, -1}) EXPECT_EQ(code_label(v), "") << v;
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(code_label(4), i18n::localize_in("zh-CN", "export_tcc_once"));
  EXPECT_NE(code_label(4), "Allowed Once");
}

TEST_F(LabelsTest, Durations) {
  struct Case {
    std::int64_t s;
    const char* want;
  } cases[] = {{-5, "0:00"}, {0, "0:00"}, {59, "0:59"}, {65, "1:05"}, {600, "10:00"},
               {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {360000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.s), c.want) << c.s;
}

TEST_F(LabelsTest, YesNo) {
  EXPECT_EQ(yes_no_label(2), "Yes");
  EXPECT_EQ(yes_no_label(-1), "Yes");
  EXPECT_EQ(yes_no_label(0), "No");
}

TEST_F(LabelsTest, LabelledLines) {
  EXPECT_EQ(join_labelled_lines({{"home", "   "}, {"  ", " 123 "}, {" work ", "456"}}, false), "123\nwork: 456");
  EXPECT_EQ(join_labelled_lines({{"home", "1 Main St\n   Springfield"}}, true), "home: 1 Main St Springfield");
  EXPECT_EQ(join_labelled_lines({{"home", "1 Main St\n   Springfield"}}, false), "home: 1 Main St\n   Springfield");
  EXPECT_EQ(join_labelled_lines({}, false), "");
}

TEST_F(LabelsTest, AttachmentLabels) {
  const std::map<std::int64_t, std::string> copied = {{1, " media/a.jpg "}, {3, ""}};
  EXPECT_EQ(join_localized_labels({{1, "orig.jpg", true}, {2, " doc.pdf ", false}, {3, "", false}}, copied),
            "Image: media/a.jpg\nAttachment: doc.pdf\nAttachment");
  EXPECT_EQ(join_localized_labels({}, copied), "");
}

}  // namespace
}  // namespace tobrin::unback::export_
