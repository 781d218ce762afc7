#include "unback/readers/apps/builtin_names.h"

#include <gtest/gtest.h>

#include "i18n/catalogue.h"

namespace tobrin::unback::apps {
namespace {

// Each case in both languages of the interface.
TEST(BuiltinAppDisplayName, TablesFamiliesAndFallback) {
  const struct {
    const char* identifier;
    const char* zh;
    const char* en;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"  FindMy ", "查找", "Find My"},
      {"com.apple.mobilesafari", "Safari", "Safari"},
      {"COM.APPLE.MOBILESLIDESHOW", "照片", "Photos"},
      {"compass", "指南针", "Compass"},
      {"home", "家庭", "Home"},
      {"com.apple.tv", "TV", "TV"},
      {"Com.Apple.MobileAddressBook", "通讯录", "Contacts"},
      {"com.apple.mobileme.fmf1", "查找朋友", "Find Friends"},
      {"com.apple.camera", "相机", "Camera"},
      {"com.apple.health", "健康", "Health"},
      {"com.apple.Preferences", "设置", "Settings"},
      // a family: the identifier extends a family key
      {"com.apple.DocumentsApp.widget.recents", "文件", "Files"},
      {"com.apple.findmy.items", "查找", "Find My"},
      {"com.apple.Home.scene.morning", "家庭", "Home"},
      {"com.apple.weather.widget", "天气", "Weather"},
      // the whole identifier wins over its family
      {"com.apple.home.climate", "温控", "Climate"},
      // unknown: the last part in its own case
      {"org.Example.NoteTaker", "NoteTaker", "NoteTaker"},
      {" org.example.", "org.example.", "org.example."},
      {".Hidden", "Hidden", "Hidden"},
      {"Standalone", "Standalone", "Standalone"},
      // a family key itself is not a family look-up; a shorter family is
      {"com.apple.weatherx", "weatherx", "weatherx"},
  };
  const std::string before = i18n::current_language();
  for (const auto language : {i18n::kLanguageChinese, i18n::kLanguageEnglish}) {
    ASSERT_TRUE(i18n::select_language(language));
    for (const auto& c : cases)
      EXPECT_EQ(builtin_app_display_name(c.identifier), language == i18n::kLanguageEnglish ? c.en : c.zh)
          << language << " " << c.identifier;
  }
  ASSERT_TRUE(i18n::select_language(before));
}

}  // namespace
}  // namespace tobrin::unback::apps
