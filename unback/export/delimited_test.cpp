#include "unback/export/delimited.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "unback/export/testing/scripted_destination.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

std::string csv_row(const Row& row) {
  std::string s;
  append_csv_row(s, row);
  return s;
}
std::string txt_row(const Row& row) {
  std::string s;
  append_txt_row(s, row);
  return s;
}

TEST(DelimitedTest, CsvQuotingRules) {
  struct Case {
    Row row;
    std::string want;
  } cases[] = {
      {{"a", "b,c"}, "a,\"b,c\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"line\nbreak", "cr\rx"}, "\"line\nbreak\",\"cr\rx\"\n"},
      {{" lead", "\ttab"}, "\" lead\",\"\ttab\"\n"},
      {{"\xC2\x85x", "\xC2\xA0y", "\xE2\x80\xA8z", "\xE3\x80\x80w"}, "\"\xC2\x85x\",\"\xC2\xA0y\",\"\xE2\x80\xA8z\",\"\xE3\x80\x80w\"\n"},
      {{"\\.", "\\.x", "a\\."}, "\"\\.\",\\.x,a\\.\n"},
      // Vertical tab and form feed are blanks; unit separator, backspace and a cut sequence are not.
      {{"\x0Bv", "\x0C" "f", "\x1Fu", "\x08" "b", "\xC2"}, "\"\x0Bv\",\"\x0C" "f\",\x1Fu,\x08" "b,\xC2\n"},
      {{"", "x", ""}, ",x,\n"},
      {{""}, "\n"},
      {{}, "\n"},
      {{"trail "}, "trail \n"},
      {{"\xE5\xBC\xA0\xE4\xB8\x89", "\xF0\x9F\x98\x80"}, "\xE5\xBC\xA0\xE4\xB8\x89,\xF0\x9F\x98\x80\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_row(c.row), c.want);
}

TEST(DelimitedTest, TxtReplacesBreaksOneForOne) {
  EXPECT_EQ(txt_row({"a\tb", "c\r\nd", "say \"hi\""}), "a b\tc  d\tsay \"hi\"\r\n");
  EXPECT_EQ(txt_row({}), "\r\n");
}

TEST(DelimitedTest, FilesAreByteExact) {
  test_util::TempDir dir;
  ::umask(022);
  const Row header = {"Name", "Note"};
  const std::vector<Row> rows = {{"Ann", "x,y"}, {"Bob"}, {""}};
  const std::string csv = (dir.path() / "t.csv").string();
  auto r = write_csv(csv, header, rows);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, csv);
  EXPECT_EQ(MUST(read_file(csv)), "\xEF\xBB\xBFName,Note\nAnn,\"x,y\"\nBob\n\n");
  EXPECT_EQ(fs::status(csv).permissions() & fs::perms::all, fs::perms(0644));

  const std::string txt = (dir.path() / "t.txt").string();
  EXPECT_TRUE(write_txt(txt, header, rows));
  EXPECT_EQ(MUST(read_file(txt)), "\xEF\xBB\xBFName\tNote\r\nAnn\tx,y\r\nBob\r\n\r\n");

  const std::string empty_csv = (dir.path() / "e.csv").string();
  const std::string empty_txt = (dir.path() / "e.txt").string();
  EXPECT_TRUE(write_csv(empty_csv, {}, {}));
  EXPECT_TRUE(write_txt(empty_txt, {}, {}));
  EXPECT_EQ(MUST(read_file(empty_csv)), "\xEF\xBB\xBF\n");
  EXPECT_EQ(MUST(read_file(empty_txt)), "\xEF\xBB\xBF\r\n");
}

TEST(DelimitedTest, EveryFormatButTxtWritesCsv) {
  test_util::TempDir dir;
  const std::string path = (dir.path() / "t.json").string();
  EXPECT_TRUE(write_delimited_export(path, "json", {"a"}, {{"b"}}));
  EXPECT_EQ(MUST(read_file(path)), "\xEF\xBB\xBF" "a\nb\n");
}

TEST(DelimitedTest, AFailedWriteLeavesTheOldFile) {
  test_util::TempDir dir;
  const fs::path target = dir.path() / "keep.csv";
  MUST(write_file_atomic(target, std::string_view("old")));
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = write_csv(target.string(), {"a"}, {{"b"}});
  fs::permissions(dir.path(), fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_FALSE(r);
    EXPECT_EQ(MUST(read_file(target)), "old");
  }
  auto missing = write_csv((dir.path() / "no" / "x.csv").string(), {"a"}, {});
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.error().text().empty());
}

TEST(DelimitedTest, HealthExportsAskThenWrite) {
  ASSERT_TRUE(i18n::load_message_bundle());
  ASSERT_TRUE(i18n::select_language("en-US"));
  ScriptedDestination dest;
  test_util::TempDir dir;
  dest.answer({(dir.path() / "h.txt").string(), ""});
  auto r = save_health_txt(dest, "health", {"Day"}, {{"1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(MUST(read_file(dir.path() / "h.txt")), "\xEF\xBB\xBF" "Day\r\n1\r\n");
  EXPECT_EQ(dest.asked.back().title, "Export TXT");
  auto cancelled = save_health_csv(dest, "health", {"Day"}, {});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled());
  dest.answer({"", "broken"});
  EXPECT_FALSE(save_health_csv(dest, "health", {"Day"}, {}));
  EXPECT_EQ(dest.asked.back().title, "Export CSV");
}

}  // namespace
}  // namespace tobrin::unback::export_
