/*
 * Runs the export naming, copying and date-time functions on inputs with known results, using real
 * files in a temporary folder where the disk matters. Within the naming and copying tests later
 * steps build on earlier ones, so their order counts. The date-time tests change TZ for the whole
 * process, call tzset after each change and end on UTC. The texts of LocalMinuteTexts are mostly
 * compared with those of the plain formatter.
 */
#include "unback/export/naming.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "base/file_util.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NamingTest, SanitizeFileName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a:b?.txt  ", "a_b_.txt"},
      {"report. .", "report"},
      {". hidden", ". hidden"},
      {"???", "___"},
      {"   ", "fb"},
      {". . .", "fb"},
      {"a\tb\x7F;=", "a_b\x7F;="},
      {"\xC2\xA0x\xE2\x80\xA8", "x"},
      {"<>|\"*/\\", "_______"},
      {repeat("a", 130) + ".jpg", repeat("a", 116) + ".jpg"},
      {repeat("b", 200), repeat("b", 120)},
      {repeat("\xE4\xB8\xAD", 130), repeat("\xE4\xB8\xAD", 120)},
      {"x." + repeat("e", 130), ("x." + repeat("e", 130)).substr(0, 120)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in, "fb"), c.want) << c.in;
}

// A stem loses leading dots too, unlike the ". hidden" of the file name table.
TEST(NamingTest, SanitizeFileStem) {
  EXPECT_EQ(sanitize_file_stem(".report. "), "report");
  EXPECT_EQ(sanitize_file_stem("a\tb"), "a_b");
  EXPECT_EQ(sanitize_file_stem("..."), kFileStemFallback);
  EXPECT_EQ(sanitize_file_stem(".profile"), "profile");
}

// One set runs through most of this test, so the expected numbers depend on the calls before;
// moving a line changes them.
TEST(NamingTest, UniqueOutputNameLooksAtTheSetAndTheDisk) {
  test_util::TempDir dir;
  const std::string folder = dir.path().string();
  std::ofstream(dir / "photo.jpg") << "x";
  std::ofstream(dir / "notes") << "x";
  UsedNames used;
  EXPECT_EQ(unique_output_name(folder, "photo.jpg", used), "photo_1.jpg");
  EXPECT_EQ(unique_output_name(folder, "PHOTO.jpg", used), "PHOTO.jpg");  // the disk compares case
  // The set holds photo.jpg from PHOTO.jpg and photo_1.jpg from the first call, so 2 is the first
  // free number.
  EXPECT_EQ(unique_output_name(folder, "photo.JPG", used), "photo_2.JPG");  // the set does not
  EXPECT_EQ(unique_output_name(folder, "notes", used), "notes_1");
  // The leading dot goes before a free name is looked for, so the rest is not taken for an
  // extension: the second call gives profile_1.
  EXPECT_EQ(unique_output_name(folder, ".profile", used), "profile");
  EXPECT_EQ(unique_output_name(folder, ".profile", used), "profile_1");
  EXPECT_EQ(unique_output_name(folder, "a:b?.jpg", used), "a_b_.jpg");
  EXPECT_TRUE(used.contains("photo_1.jpg"));
  EXPECT_TRUE(used.contains("photo.jpg"));
  // A missing folder: every name is free on disk.
  UsedNames fresh;
  EXPECT_EQ(unique_output_name(folder + "/missing", "photo.jpg", fresh), "photo.jpg");
}

TEST(NamingTest, LowerNameFoldsNonAscii) {
  EXPECT_EQ(lower_name("IMG_1.JPG"), "img_1.jpg");
  EXPECT_EQ(lower_name("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
}

// Only the last dot of the last element counts, so the one in the folder x.d stays. Cleaning also
// turns backslashes into slashes and drops empty and "." elements.
TEST(NamingTest, ExportMediaDir) {
  EXPECT_EQ(export_media_dir("/x/Export/Contacts.csv"), "/x/Export/Contacts");
  EXPECT_EQ(export_media_dir("/x/archive.tar.gz"), "/x/archive.tar");
  EXPECT_EQ(export_media_dir("/x.d/noext"), "/x.d/noext");
  EXPECT_EQ(export_media_dir("C:\\Export\\Contacts.csv"), "C:/Export/Contacts");
  EXPECT_EQ(export_media_dir("/x//y/./a.csv"), "/x/y/a");
}

TEST(NamingTest, CopyFileKeepsBytesAndLeavesNoPartialFile) {
  test_util::TempDir dir;
  const std::string data(300000, '\x7F');
  MUST(write_file_atomic(dir / "src", std::string_view(data)));
  ::umask(022);
  const auto d = MUST(ConfinedDir::open(dir.path()));
  MUST(copy_file(d, "src", d, "dst"));
  EXPECT_EQ(MUST(read_file(dir / "dst")), data);
  // 0666 less the umask 022 is 0644; the umask is set above so that the result does not depend on
  // the caller's.
  EXPECT_EQ(fs::status(dir / "dst").permissions() & fs::perms::all, fs::perms(0644));
  auto missing = copy_file(d, "none", d, "dst2");
  EXPECT_FALSE(missing.has_value());
  EXPECT_FALSE(fs::exists(dir / "dst2"));
  auto no_folder = copy_file(d, "src", d, "no/dst");
  EXPECT_FALSE(no_folder.has_value());
  MUST(copy_file_exclusive(d, "src", d, "new"));
  EXPECT_EQ(MUST(read_file(dir / "new")), data);
  EXPECT_FALSE(copy_file_exclusive(d, "src", d, "new"));
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(copy_file(d, "folder", d, "dst3"));
  // The four entries are src, dst, new and folder, so the refused copies left neither a target nor
  // a temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// Neither side of a copy passes through a link that leaves its folder: not
// the source (its last element or a folder on the way), nor the target's
// folder, nor an entry already at the target's name.
TEST(NamingTest, CopiesNeverReachThroughALinkLeavingTheirFolders) {
  test_util::TempDir dir;
  test_util::SentinelFolder sentinel(dir / "sentinel");
  sentinel.put("secret.jpg", "secret bytes");
  fs::create_directories(dir / "tree/sub");
  fs::create_directories(dir / "out");
  std::ofstream(dir / "tree/sub/own.jpg") << "own bytes";
  fs::create_symlink(sentinel.path() / "secret.jpg", dir / "tree/link.jpg");
  fs::create_symlink("../../sentinel", dir / "tree/sub/up");
  fs::create_symlink("own.jpg", dir / "tree/sub/same.jpg");
  fs::create_symlink(sentinel.path() / "empty", dir / "out/planted");
  fs::create_symlink(sentinel.path() / "secret.jpg", dir / "out/taken.jpg");
  const auto tree = MUST(ConfinedDir::open(dir / "tree"));
  const auto out = MUST(ConfinedDir::open(dir / "out"));
  struct Case {
    const char* from;
    const char* to;
  } refused[] = {
      {"link.jpg", "a.jpg"},         {"sub/up/secret.jpg", "b.jpg"}, {"sub/own.jpg", "planted/c.jpg"},
      {"../sentinel/secret.jpg", "d.jpg"}, {"sub/own.jpg", "../sentinel/e.jpg"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(copy_file(tree, c.from, out, c.to)) << c.from << " -> " << c.to;
    EXPECT_FALSE(copy_file_exclusive(tree, c.from, out, c.to)) << c.from << " -> " << c.to;
  }
  // The exclusive copy must refuse the link itself. It has to run before the plain copy below,
  // which replaces the link with a regular file.
  EXPECT_FALSE(copy_file_exclusive(tree, "sub/own.jpg", out, "taken.jpg"));
  // Replaced as a name: the link goes, what it pointed at stays.
  MUST(copy_file(tree, "sub/own.jpg", out, "taken.jpg"));
  EXPECT_FALSE(fs::is_symlink(dir / "out/taken.jpg"));
  EXPECT_EQ(MUST(read_file(dir / "out/taken.jpg")), "own bytes");
  // This link stays inside the tree. The copy is expected to succeed exactly where
  // confined_by_kernel() holds and to fail elsewhere.
  EXPECT_EQ(copy_file(tree, "sub/same.jpg", out, "same.jpg").has_value(), confined_by_kernel());
  EXPECT_TRUE(sentinel.unchanged());
}

TEST(NamingTest, DateTimesAreEmptyForZeroAndBelow) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(format_unix_date_time(0), "");
  EXPECT_EQ(format_unix_date_time(-5), "");
  EXPECT_EQ(format_unix_date_time_long(0), "");
  EXPECT_EQ(format_unix_date_time(1700000000), "2023-11-14 22:13");
  EXPECT_EQ(format_unix_date_time_long(1700000000), "2023-11-14 22:13:20");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(format_unix_date_time_long(1700000000), "2023-11-15 06:13:20");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// The texts made once per hour of time equal the ones made time by time,
// across changes of offset (summer time, half-hour and odd offsets, a
// skipped day, leap seconds), going forwards and backwards in time.
TEST(NamingTest, LocalMinuteTextsEqualTheTextsTimeByTime) {
  const struct {
    const char* zone;
    std::int64_t around;  // a change of offset
  } zones[] = {{"UTC", 1700000000},
               {"Europe/Berlin", 1711846800},        // 2024-03-31 01:00 UTC, summer time begins
               {"Europe/Berlin", 1729990800},        // 2024-10-27 01:00 UTC, it ends
               {"Australia/Lord_Howe", 1712412000},  // half an hour back
               {"Asia/Kolkata", 1700000000},
               {"America/St_Johns", 1710044000},
               {"Africa/Monrovia", 63593070},        // 1972: -0:44:30 to UTC
               {"Pacific/Apia", 1325239200},         // 2011-12-30 skipped
               {"right/UTC", 1483228800}};           // a leap second before 2017
  for (const auto& z : zones) {
    ::setenv("TZ", z.zone, 1);
    ::tzset();
    LocalMinuteTexts forwards, backwards;
    // A step of 433 seconds takes eight or nine samples an hour and, as it does not divide 3600,
    // lands at shifting points of the hour.
    for (std::int64_t t = z.around - 2 * 86400; t < z.around + 2 * 86400; t += 433)
      ASSERT_EQ(forwards.text(t), format_unix_date_time(t)) << z.zone << " " << t;
    for (std::int64_t t = z.around + 86400; t > z.around - 86400; t -= 1187)
      ASSERT_EQ(backwards.text(t), format_unix_date_time(t)) << z.zone << " " << t;
    // The forward object last stood almost two days later, so these calls make it jump back before
    // they cross the change itself.
    for (std::int64_t t : {z.around - 1, z.around, z.around + 1, z.around + 59, z.around + 60})
      EXPECT_EQ(forwards.text(t), format_unix_date_time(t)) << z.zone << " " << t;
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  LocalMinuteTexts texts;
  // 253402300799 is 9999-12-31 23:59:59 UTC. One second later the year has five digits and the
  // text needs 17 characters, more than the 16 of the buffer in LocalMinuteTexts. The largest
  // value has a year beyond the int of std::tm.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1}, std::int64_t{253402300799},
                         std::int64_t{253402300800}, std::numeric_limits<std::int64_t>::max()})
    EXPECT_EQ(texts.text(t), format_unix_date_time(t)) << t;
  EXPECT_EQ(texts.text(1700000000), "2023-11-14 22:13");
}

TEST(NamingTest, DefaultExportNameCarriesTheLocalTimeBetweenStemAndExtension) {
  const std::string name = default_export_name("calendar", ".ics");
  // The time is the current one, so only the shape is checked: "calendar_" fills 0 to 8, the date
  // 9 to 16, an underscore 17, the time 18 to 23, and ".ics" starts at 24, which makes 28
  // characters.
  ASSERT_EQ(name.size(), std::string("calendar_20260101_120000.ics").size());
  EXPECT_EQ(name.substr(0, 9), "calendar_");
  EXPECT_EQ(name[17], '_');
  EXPECT_EQ(name.substr(24), ".ics");
  for (std::size_t i : {9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 18u, 19u, 20u, 21u, 22u, 23u})
    EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
}

}  // namespace
}  // namespace tobrin::unback::export_
