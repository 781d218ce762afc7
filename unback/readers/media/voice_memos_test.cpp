#include "unback/readers/media/voice_memos.h"

#include <gtest/gtest.h>

#include "testing/test_util/python_db.h"
#include "testing/test_util/read_result.h"
#include "unback/readers/media/testing/media_test_env.h"

namespace tobrin::unback::media {
namespace {

using test_util::error_text;
using test_util::records_json;

using nlohmann::json;

constexpr const char* kRecordingTables =
    "CREATE TABLE ZFOLDER(Z_PK INTEGER PRIMARY KEY, ZENCRYPTEDNAME TEXT);"
    "CREATE TABLE ZCLOUDRECORDING(Z_PK INTEGER PRIMARY KEY, ZCUSTOMLABEL TEXT, ZENCRYPTEDTITLE TEXT, "
    "ZDURATION REAL, ZDATE REAL, ZPATH TEXT, ZFOLDER INTEGER);"
    "INSERT INTO ZFOLDER VALUES(1,'Work');";

class VoiceMemosTest : public ::testing::Test {
 protected:
  fs::path db() const { return t.recordings() / "CloudRecordings.db"; }
  MediaTree t;
};

TEST_F(VoiceMemosTest, RecordsWithDatesTitlesAndFolders) {
  test_util::make_python_db(db(), std::string(kRecordingTables) +
      "INSERT INTO ZCLOUDRECORDING VALUES(1,'label','Meeting',61.5,700000000.7,'20230101 090000.m4a',1);"
      "INSERT INTO ZCLOUDRECORDING VALUES(2,NULL,'  ',3,0,'Recordings/memo 7.m4a',NULL);"
      "INSERT INTO ZCLOUDRECORDING VALUES(3,NULL,NULL,3,-10,'x.m4a',NULL);"
      "INSERT INTO ZCLOUDRECORDING VALUES(4,'Label only',NULL,3,-10,'y.m4a',NULL);"
      "INSERT INTO ZCLOUDRECORDING VALUES(5,NULL,'',3,-20,'a\\b.c\\plain',NULL);"
      "INSERT INTO ZCLOUDRECORDING VALUES(6,NULL,'Null path',3,-30,NULL,NULL);");
  const auto r = read_voice_memos(t.tree().string());
  ASSERT_TRUE(r) << error_text(r);
  const json want = json::parse(R"([
    {"ID":1,"Title":"Meeting","Folder":"Work","Duration":61.5,"Date":1678307200,"Path":"20230101 090000.m4a"},
    {"ID":2,"Title":"memo 7","Folder":"","Duration":3.0,"Date":0,"Path":"Recordings/memo 7.m4a"},
    {"ID":4,"Title":"Label only","Folder":"","Duration":3.0,"Date":0,"Path":"y.m4a"},
    {"ID":5,"Title":"plain","Folder":"","Duration":3.0,"Date":0,"Path":"a\\b.c\\plain"}])");
  EXPECT_EQ(json::parse(records_json(r).dump()), want);
}

TEST_F(VoiceMemosTest, NoRecordingsOrAFailure) {
  struct Case {
    const char* name;
    std::string sql;  // "" writes a file that is no database; "-" writes nothing
    int status;
    const char* titles;  // of a read that works
  } cases[] = {
      {"no database", "-", 0, "[]"},
      {"an older recordings table, titled by its labels",
       "CREATE TABLE ZFOLDER(Z_PK, ZENCRYPTEDNAME); CREATE TABLE ZCLOUDRECORDING(Z_PK, ZCUSTOMLABEL, ZDURATION, "
       "ZDATE, ZPATH, ZFOLDER); INSERT INTO ZCLOUDRECORDING VALUES(1, 'Old label', 2, 5, 'a.m4a', NULL);",
       0, R"(["Old label"])"},
      {"no recordings table", "CREATE TABLE other(x);", 1, ""},
      {"a recordings table without its columns",
       "CREATE TABLE ZFOLDER(Z_PK, ZENCRYPTEDNAME); CREATE TABLE ZCLOUDRECORDING(Z_PK);", 1, ""},
      {"not a database", "", 1, ""},
  };
  for (const auto& c : cases) {
    fs::remove(db());
    if (c.sql.empty()) write_file(db(), std::string(4096, 'x'));
    else if (c.sql != "-") test_util::make_python_db(db(), c.sql);
    const auto r = read_voice_memos(t.tree().string());
    EXPECT_EQ(r.has_value(), c.status == 0) << c.name << ": " << error_text(r);
    if (c.status == 0) {
      json titles = json::array();
      for (const auto& m : records_json(r)) titles.push_back(m["Title"].get<std::string>());
      EXPECT_EQ(titles.dump(), c.titles) << c.name;
    } else {
      EXPECT_NE(error_text(r).find("CloudRecordings.db"), std::string::npos) << c.name << ": " << error_text(r);
    }
  }
}

TEST_F(VoiceMemosTest, AudioFromTheLastPathElementOnly) {
  fs::create_directories(t.recordings());
  const auto wav = test_util::run_program(
      {"/usr/bin/python3", TOBRIN_MEDIA_ORACLE_DIR "/make_wav.py", (t.recordings() / "memo.WAV").string(), "50"});
  ASSERT_EQ(wav.exit_code, 0);
  const std::string wav_bytes = read_whole(t.recordings() / "memo.WAV");
  ASSERT_EQ(wav_bytes.substr(0, 4), "RIFF");
  for (const char* name : {"c.m4a", "x.m4a", "memo.caf", "memo"}) write_file(t.recordings() / name, name);
  write_file(t.recordings() / "empty.m4a", "");
  write_file(t.tree() / "x.m4a", "outside");
  write_file(t.tree() / "Apps/secret.m4a", "secret");
  fs::create_symlink(t.tree() / "Apps/secret.m4a", t.recordings() / "link.m4a");
  fs::create_directories(t.recordings() / "folder.m4a");
  struct Case {
    const char* path;
    const char* type;  // "" for the empty text
    std::string bytes;
  } cases[] = {
      {"memo.WAV", "audio/wav", wav_bytes},
      {"Recordings/memo.WAV", "audio/wav", wav_bytes},
      {"a/b/c.m4a", "audio/mp4", "c.m4a"},
      {"a\\b\\c.m4a", "audio/mp4", "c.m4a"},
      {"../../x.m4a", "audio/mp4", "x.m4a"},
      {"memo.caf", "audio/mp4", "memo.caf"},
      {"memo", "audio/mp4", "memo"},
      {"empty.m4a", "audio/mp4", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"a/..", "", ""},
      {".", "", ""},
      {"dir/", "", ""},
      {"link.m4a", "", ""},
      {"folder.m4a", "", ""},
      {"missing.m4a", "", ""},
  };
  for (const auto& c : cases) {
    const std::string url = read_voice_memo_audio_url(t.tree().string(), c.path);
    if (*c.type == 0) {
      EXPECT_EQ(url, "") << c.path;
      continue;
    }
    const auto parts = split_data_url(url);
    EXPECT_EQ(parts.type, c.type) << c.path;
    EXPECT_EQ(parts.bytes, c.bytes) << c.path;
  }
}

TEST_F(VoiceMemosTest, AudioAbove256MiBIsNotSent) {
  write_file(t.recordings() / "long.m4a", "x");
  fs::resize_file(t.recordings() / "long.m4a", kMaxMemoAudioBytes + 1);
  EXPECT_EQ(read_voice_memo_audio_url(t.tree().string(), "long.m4a"), "");
}

// The viewer reads these keys in this order and form.
TEST(VoiceMemoRecord, WritesTheViewersTextAndReadsItBack) {
  VoiceMemo m{3, "Caf\xc3\xa9 \"1\"", "Work", 4, -1, "Recordings/a.m4a"};
  const std::string text = to_json_record(m).dump();
  EXPECT_EQ(text, R"({"ID":3,"Title":"Café \"1\"","Folder":"Work","Duration":4.0,"Date":-1,"Path":"Recordings/a.m4a"})");
  auto back = voice_memo_from_json(json::parse(text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(to_json_record(*back).dump(), text);
  auto bad = voice_memo_from_json(json::parse(R"({"Folder":"f","Path":["a"]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(voice memo record: "Path" is not a text)");
}

}  // namespace
}  // namespace tobrin::unback::media
