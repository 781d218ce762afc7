#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include "i18n/message_format.h"

namespace tobrin::i18n {
namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_message_bundle());
    ASSERT_TRUE(select_language("zh-CN"));
  }
  void TearDown() override {
    ASSERT_TRUE(load_message_bundle());
    ASSERT_TRUE(select_language("zh-CN"));
  }
};

TEST_F(CatalogueTest, BothFilesHoldTheSameIdsInTheSameOrder) {
  auto en = MessageTable::parse(embedded_catalogue_en());
  auto zh = MessageTable::parse(embedded_catalogue_zh());
  ASSERT_TRUE(en);
  ASSERT_TRUE(zh);
  // Every entry of the file is read: one "  \"id\": ..." line each.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = embedded_catalogue_en().find("\n  \"", at)) != std::string_view::npos; ++at) ++lines;
  EXPECT_EQ(en->ids().size(), lines);
  EXPECT_GT(lines, 300u);
  EXPECT_EQ(en->ids(), zh->ids());
  EXPECT_EQ(en->ids().front(), "device_select_fail");
  EXPECT_EQ(en->ids().back(), "update_needs_zip");
}

TEST_F(CatalogueTest, EveryTextIsPresentAndTakesTheSameValuesInBothLanguages) {
  auto en = MessageTable::parse(embedded_catalogue_en()).value();
  auto zh = MessageTable::parse(embedded_catalogue_zh()).value();
  std::size_t same_text = 0;
  for (const auto& id : en.ids()) {
    const std::string* e = en.find(id);
    const std::string* z = zh.find(id);
    ASSERT_NE(e, nullptr) << id;
    ASSERT_NE(z, nullptr) << id;
    EXPECT_FALSE(e->empty()) << id;
    EXPECT_FALSE(z->empty()) << id;
    EXPECT_EQ(format_verbs(*e), format_verbs(*z)) << id;
    if (*e == *z) ++same_text;
  }
  // Only brand names and the like read the same in both languages.
  EXPECT_LT(same_text, 12u);
}

TEST_F(CatalogueTest, FilesAreTwoSpaceIndentedWithATrailingNewline) {
  for (std::string_view f : {embedded_catalogue_en(), embedded_catalogue_zh()}) {
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), '\n');
    EXPECT_EQ(f.substr(0, 4), "{\n  ");
  }
}

TEST_F(CatalogueTest, LookupFollowsTheCurrentLanguage) {
  EXPECT_FALSE(is_english());
  EXPECT_EQ(current_language(), "zh-CN");
  EXPECT_EQ(localize("timeout"), "连接超时，请重新启动 tobrin");
  ASSERT_TRUE(select_language("en-US"));
  EXPECT_TRUE(is_english());
  EXPECT_EQ(localize("timeout"), "Connection timed out, please restart tobrin");
  EXPECT_EQ(localize("application_title"), "Tobrin Dev Tools");
  EXPECT_EQ(localize("export_sms_count"), "%d messages");
  EXPECT_EQ(localize_in("zh-CN", "dialog_save_file"), "保存文件");
}

TEST_F(CatalogueTest, UnknownAndEmptyIdsComeBackUnchanged) {
  EXPECT_EQ(localize("no_such_id"), "no_such_id");
  EXPECT_EQ(localize(""), "");
}

TEST_F(CatalogueTest, OnlyTheTwoExactTagsAreAccepted) {
  for (std::string_view bad : {"en-us", "EN-US", "en", "zh-TW", "zh", "", "zh-CN "}) {
    auto r = select_language(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_NE(r.error().text().find("\"" + std::string(bad) + "\""), std::string::npos);
    }
    EXPECT_EQ(current_language(), "zh-CN") << bad;
  }
}

TEST_F(CatalogueTest, LocaleMapsToLanguage) {
  struct Case {
    std::string_view locale;
    std::string_view language;
  } cases[] = {{"zh", "zh-CN"},    {"ZH-tw", "zh-CN"}, {"zh-Hans-CN", "zh-CN"}, {"z", "en-US"},
               {"", "en-US"},      {"fr-FR", "en-US"}, {"en-GB", "en-US"},      {"zh_CN.UTF-8", "zh-CN"}};
  for (const auto& c : cases) EXPECT_EQ(language_for_locale(c.locale), c.language) << c.locale;
}

TEST_F(CatalogueTest, ABrokenCatalogueIsRefusedAndIdsStandInForTexts) {
  reset_message_bundle_ForTesting();
  auto r = load_message_bundle_from("{\"timeout\": \"x\"", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("en.json"), std::string::npos);
  EXPECT_FALSE(load_message_bundle_from("{}", "{\"timeout\": 3}"));
  EXPECT_EQ(localize("timeout"), "timeout");
  ASSERT_TRUE(select_language("en-US"));  // still recorded without a catalogue
  EXPECT_TRUE(is_english());
}

TEST(MessageFormatTest, FillsVerbs) {
  struct Case {
    std::string_view format;
    std::vector<FormatArg> args;
    std::string_view want;
  } cases[] = {
      {"%d messages", {std::int64_t{12}}, "12 messages"},
      {"from %s to %s", {std::string("a"), std::string("b")}, "from a to b"},
      {"iOS %s now %s, back to %[1]s", {std::string("16.1"), std::string("17.2")}, "iOS 16.1 now 17.2, back to 16.1"},
      {"%[2]s %s", {std::string("a"), std::string("b"), std::string("c")}, "b c"},
      {"100%%", {}, "100%"},
      {"%s and %s", {std::string("x")}, "x and %!s(MISSING)"},
      {"%d", {std::string("x")}, "%!d(string=x)"},
      {"%x", {std::int64_t{1}}, "%!x(bad verb)%!(EXTRA 1)"},
      {"plain", {std::int64_t{1}, std::string("y")}, "plain%!(EXTRA 1, y)"},
      {"end %", {}, "end %!(NOVERB)"},
      {"%[0]s", {std::string("a")}, "%![(bad verb)0]s%!(EXTRA a)"},
      {"%s", {std::int64_t{-5}}, "-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_message(c.format, c.args), c.want) << c.format;
}

TEST(MessageFormatTest, ListsVerbs) {
  EXPECT_EQ(format_verbs("a %s b %d c %[1]s 100%%"), (std::vector<std::string>{"s", "d", "[1]s"}));
  EXPECT_TRUE(format_verbs("none").empty());
}

}  // namespace
}  // namespace tobrin::i18n
