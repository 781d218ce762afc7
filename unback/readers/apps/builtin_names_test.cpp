#include "unback/readers/apps/builtin_names.h"

#include <gtest/gtest.h>

namespace tobrin::unback::apps {
namespace {

TEST(BuiltinAppDisplayName, TablesFamiliesAndFallback) {
  const struct {
    const char* identifier;
    const char* name;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  FindMy ", "查找"},
      {"com.apple.mobilesafari", "Safari"},
      {"COM.APPLE.MOBILESLIDESHOW", "照片"},
      {"compass", "指南针"},
      {"home", "家庭"},
      {"com.apple.tv", "TV"},
      {"Com.Apple.MobileAddressBook", "通讯录"},
      {"com.apple.mobileme.fmf1", "查找朋友"},
      {"com.apple.camera", "相机"},
      {"com.apple.health", "健康"},
      // a family: the identifier extends a family key
      {"com.apple.DocumentsApp.widget.recents", "文件"},
      {"com.apple.findmy.items", "查找"},
      {"com.apple.Home.scene.morning", "家庭"},
      // the whole identifier wins over its family
      {"com.apple.home.climate", "温控"},
      // unknown: the last part in its own case
      {"org.Example.NoteTaker", "NoteTaker"},
      {" org.example.", "org.example."},
      {".Hidden", "Hidden"},
      {"Standalone", "Standalone"},
      // a family key itself is not a family look-up; a shorter family is
      {"com.apple.weatherx", "weatherx"},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_app_display_name(c.identifier), c.name) << c.identifier;
}

}  // namespace
}  // namespace tobrin::unback::apps
