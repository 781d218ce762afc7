// The crash-log list's summary of a report: the header line of the device's
// JSON form, as real reports write it, and the lines that are no header.
#include <gtest/gtest.h>

#include "services/tools/crash/ips_header.h"

namespace tobrin::services::tools::crash {
namespace {

// One row of the table: `what` is printed when a check fails, `head` is the report's opening
// bytes.
struct HeaderCase {
  const char* what;
  const char* head;
  // No value means that parse_ips_header must find no header in `head`.
  std::optional<IpsHeader> want;
};

// The first row's second line carries another process name and time, so a parser that read past
// the line feed would fail it. The row with 3.5 as its kind pins that only integers are turned
// into text.
TEST(IpsHeader, ReadsProcessKindAndTimeFromTheFirstLine) {
  const HeaderCase cases[] = {
      {"a crash report as the device writes it",
       R"({"app_name":"Chatter","timestamp":"2026-12-30 10:15:00.00 +0100","app_version":"4.2","slice_uuid":"aa",)"
       R"j("build_version":"420","bundleID":"com.example.chat","bug_type":"309","os_version":"iPhone OS 16.5 (20F66)",)j"
       R"("name":"Chatter","incident_id":"INC-1"})"
       "\n{\"procName\":\"Other\",\"captureTime\":\"2020-01-01 00:00:00.00 +0000\"}",
       IpsHeader{"Chatter", "309", "2026-12-30 10:15:00.00 +0100"}},
      {"no app name: the report's name", R"({"bug_type":"298","name":"JetsamEvent","timestamp":"t"})" "\n{}",
       IpsHeader{"JetsamEvent", "298", "t"}},
      {"an empty app name gives way to the name", R"({"app_name":"","name":"stacks"})", IpsHeader{"stacks", "", ""}},
      {"a numeric kind", R"({"bug_type":309})", IpsHeader{"", "309", ""}},
      {"a line that ends in CR LF", "{\"bug_type\":\"210\"}\r\n{}", IpsHeader{"", "210", ""}},
      {"entries of other types are left out", R"({"app_name":5,"name":"x","timestamp":{},"bug_type":3.5})",
       IpsHeader{"x", "", ""}},
      {"classic crash-log text", "Incident Identifier: OLD\nProcess: x", std::nullopt},
      {"a list on the first line", "[\"bug_type\"]\n{}", std::nullopt},
      {"an object without any of the three", "{\"os_version\":\"16.5\"}\n{}", std::nullopt},
      {"a header cut short", "{\"app_name\":\"Chatt", std::nullopt},
      {"the header is on the first line only", "\n{\"app_name\":\"Chatter\"}", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_ips_header(c.head);
    // An ASSERT ends the whole test at the first mismatch. It has to come before the field checks:
    // once both sides agree and `got` holds a value, `c.want` may be dereferenced too.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    // IpsHeader defines no comparison, so its fields are checked one by one.
    EXPECT_EQ(got->process, c.want->process) << c.what;
    EXPECT_EQ(got->bug_type, c.want->bug_type) << c.what;
    EXPECT_EQ(got->time, c.want->time) << c.what;
  }
}

}  // namespace
}  // namespace tobrin::services::tools::crash
