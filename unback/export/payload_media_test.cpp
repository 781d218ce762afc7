#include "unback/export/payload_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The files below `dir`, by their names.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  return out;
}

class PayloadMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path recordings = tree.path() / std::string(common::tree::kVoiceMemoRecordingsDir);
    for (const char* name : {"a.m4a", "b.m4a", "c.m4a"}) write_file(recordings / name, name);
    const fs::path dcim = tree.path() / std::string(common::tree::kMediaDir) / "DCIM";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dcim / name, name);
    for (const char* dest : {"first", "second"}) fs::create_directories(out / dest);
  }
  Result<ExportMedia> voice_memos(std::string_view payload, const fs::path& dest) {
    return decode_export_payload(tree.path().string(), "voicememos", (dest / "memos.csv").string(), payload, {});
  }
  test_util::TempDir tree, out;
};

TEST_F(PayloadMediaTest, VoiceMemosAreCopiedUnderTheirTitles) {
  auto r = voice_memos(R"([{"Path":"x/a.m4a","Title":"One"},{"Path":"b.m4a"},{"Path":"gone.m4a"}])", out.path());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->voice_memo_files.size(), 3u);
  EXPECT_EQ(r->voice_memo_files[2], "");
  EXPECT_EQ(names_in(out.path()).size(), 2u);
  EXPECT_TRUE(names_in(out.path()).contains("One.m4a"));
}

// A record with a field of the wrong type ends the copying where it is: the
// records before it are copied, it and those after it are not.
TEST_F(PayloadMediaTest, AMisfitStopsTheCopyingAtItsRecord) {
  auto r = voice_memos(R"([{"Path":"a.m4a","Title":"One"},{"Path":"b.m4a","Title":5},{"Path":"c.m4a","Title":"Three"}])",
                       out / "first");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(export payload[1]: field "Title" is a number, not a text)");
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed);
  EXPECT_EQ(names_in(out / "first"), (std::set<std::string>{"One.m4a"}));
  auto late = voice_memos(R"([{"Path":"a.m4a","Title":"Again"},{"Path":["c.m4a"]}])", out / "second");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), R"(export payload[1]: field "Path" is a array, not a text)");
  EXPECT_EQ(names_in(out / "second"), (std::set<std::string>{"Again.m4a"}));
}

// The same for photos and for contact pictures, whose records are read
// between one written file and the next.
TEST_F(PayloadMediaTest, AMisfitStopsPhotosAndPicturesAtItsRecord) {
  auto photos = decode_export_payload(
      tree.path().string(), "photos", (out / "first" / "photos.csv").string(),
      R"([{"ID":1,"Directory":"DCIM","Filename":"a.txt"},{"ID":"2","Directory":"DCIM","Filename":"b.txt"},)"
      R"({"ID":3,"Directory":"DCIM","Filename":"c.txt"}])",
      {});
  ASSERT_FALSE(photos);
  EXPECT_EQ(photos.error().text(), R"(export payload[1]: field "ID" is a string, not a signed 64-bit integer)");
  EXPECT_EQ(names_in(out / "first"), (std::set<std::string>{"a.txt"}));

  PayloadReaders readers;
  readers.contact_avatars = [](const std::string&, std::span<const std::int64_t> keys) {
    std::map<std::int64_t, Bytes> out;
    for (const std::int64_t k : keys) out[k] = Bytes{0x89, 'P', 'N', 'G'};
    return out;
  };
  readers.avatar_ext = [](ByteView) { return std::string("png"); };
  auto pictures = decode_export_payload(
      tree.path().string(), "contacts", (out / "second" / "contacts.csv").string(),
      R"([{"ID":1,"HasAvatar":true,"FirstName":"Ann"},{"ID":2,"HasAvatar":true,"FirstName":["Bo"]},)"
      R"({"ID":3,"HasAvatar":true,"FirstName":"Cy"}])",
      readers);
  ASSERT_FALSE(pictures);
  EXPECT_EQ(pictures.error().text(), R"(export payload[1]: field "FirstName" is a array, not a text)");
  EXPECT_EQ(names_in(out / "second"), (std::set<std::string>{"Ann.png"}));
}

}  // namespace
}  // namespace tobrin::unback::export_
