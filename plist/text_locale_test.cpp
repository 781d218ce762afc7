// Reals must be written and read the same way whatever the process locale;
// a locale with a decimal comma shows a printf/strtod dependency at once.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plist/forms.h"
#include "plist/testing/text_test_util.h"

namespace tobrin::plist {
namespace {

// Switches to a decimal-comma locale for the test's lifetime. Builds one with
// localedef in a temporary folder when the system has none installed.
class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        finish();
        return;
      }
    }
    const std::string dir = ::testing::TempDir() + "tobrin_locales";
    const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                            "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) finish();
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  void finish() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    active_ = std::string(buf) == "1,5";
  }
  bool active_ = false;
};

TEST(FormsUnderCommaLocale, RealsKeepTheirPoint) {
  CommaLocale locale;
  ASSERT_TRUE(locale.active()) << "no decimal-comma locale could be set or built (scripts/setup installs `locales`)";

  const Value reals = testing::array({make_real(1.5), make_real(0.1), make_real(1e6), make_real(-2.5e-7)});
  struct Style {
    XmlStyle style;
    const char* first;
  };
  for (Style s : {Style{XmlStyle::kIndent, "<real>1.5</real>"}, Style{XmlStyle::kTag, "<real>1.5</real>"},
                  Style{XmlStyle::kDirect, "<real>1.5</real>"}}) {
    Bytes out;
    BytesWriter w(out);
    ASSERT_TRUE(write_xml(reals, w, s.style, "", "1.0"));
    std::string text(as_chars(out));
    EXPECT_NE(text.find(s.first), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    auto back = read_xml(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(testing::describe(back->root), testing::describe(reals));
  }
  Bytes out;
  BytesWriter w(out);
  ASSERT_TRUE(write_text(reals, w, Format::kGnuStep, ""));
  EXPECT_EQ(as_chars(out), "(<*R1.5>,<*R0.1>,<*R1e+06>,<*R-2.5e-07>,)");
  auto back = read_text(out);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(testing::describe(back->root), testing::describe(reals));
  auto comma = read_xml(as_bytes("<real>1,5</real>"));
  EXPECT_FALSE(comma) << "a decimal comma is no real text in any locale";
}

}  // namespace
}  // namespace tobrin::plist
