#include "unback/wechat/zstd_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::wechat {
namespace {

void write(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

Bytes file_bytes(const std::filesystem::path& p) {
  auto s = read_file(p);
  EXPECT_TRUE(s) << p;
  return s ? Bytes(s->begin(), s->end()) : Bytes();
}

// Fixtures made by Debian's zstd program: a trained dictionary and frames
// with and without it.
class WeChatZstdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir();
    const auto d = dir_->path();
    for (int i = 0; i < 200; ++i)
      write(d / "samples" / std::to_string(i),
            "<msg><appmsg appid=\"wx" + std::to_string(i * 7919 % 1000) + "\"><title>sample title number " +
                std::to_string(i) + "</title><des>a shared description of the message</des></appmsg></msg>");
    std::filesystem::create_directories(d / "dicts");
    ASSERT_EQ(run({"zstd", "-q", "--train", "-r", (d / "samples").string(), "-o", (d / "dicts" / "dict").string(),
                   "--maxdict=1024"}),
              0);
    write(d / "plain.txt", kText);
    ASSERT_EQ(run({"zstd", "-q", "-f", "-D", (d / "dicts" / "dict").string(), (d / "plain.txt").string(), "-o",
                   (d / "with_dict.zst").string()}),
              0);
    ASSERT_EQ(run({"zstd", "-q", "-f", (d / "plain.txt").string(), "-o", (d / "plain.zst").string()}), 0);
    write(d / "zeros", std::string(8u << 20, '\0'));
    ASSERT_EQ(run({"zstd", "-q", "-f", "-19", (d / "zeros").string(), "-o", (d / "bomb.zst").string()}), 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static int run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return test_util::run_program(argv).exit_code;
  }
  static std::filesystem::path at(const std::string& name) { return dir_->path() / name; }

  static constexpr std::string_view kText = "<msg><appmsg appid=\"wx1\"><title>the real title</title></appmsg></msg>";
  static inline test_util::TempDir* dir_ = nullptr;
};

TEST_F(WeChatZstdTest, FrameNamingADictionaryNeedsIt) {
  auto with = ZstdDecoder::create(at("dicts").string());
  ASSERT_EQ(with->dictionary_count(), 1u);
  auto out = with->decode(file_bytes(at("with_dict.zst")));
  ASSERT_TRUE(out);
  EXPECT_EQ(as_chars(*out), kText);

  auto without = ZstdDecoder::create(at("no-such-folder").string());
  EXPECT_EQ(without->dictionary_count(), 0u);
  EXPECT_FALSE(without->decode(file_bytes(at("with_dict.zst"))));
  auto plain = without->decode(file_bytes(at("plain.zst")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(as_chars(*plain), kText);
}

TEST_F(WeChatZstdTest, AnInvalidDictionaryFileMeansNoneIsUsed) {
  test_util::TempDir d;
  std::filesystem::copy_file(at("dicts") / "dict", d.path() / "a_dict");
  write(d.path() / "b_junk", "not a dictionary");
  write(d.path() / "c_empty", "");  // empty files are skipped, not invalid
  std::filesystem::create_directories(d.path() / "folder");
  auto decoder = ZstdDecoder::create(d.path().string());
  EXPECT_EQ(decoder->dictionary_count(), 0u);
  EXPECT_FALSE(decoder->decode(file_bytes(at("with_dict.zst"))));
  EXPECT_TRUE(decoder->decode(file_bytes(at("plain.zst"))));

  std::filesystem::remove(d.path() / "b_junk");
  EXPECT_EQ(ZstdDecoder::create(d.path().string())->dictionary_count(), 1u);
}

TEST_F(WeChatZstdTest, CorruptCutAndConcatenatedFrames) {
  auto decoder = ZstdDecoder::create(at("dicts").string());
  Bytes frame = file_bytes(at("plain.zst"));
  Bytes two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  auto both = decoder->decode(two);
  ASSERT_TRUE(both);
  EXPECT_EQ(as_chars(*both), std::string(kText) + std::string(kText));

  Bytes cut(frame.begin(), frame.end() - 3);
  EXPECT_FALSE(decoder->decode(cut));
  Bytes corrupt = frame;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt[corrupt.size() / 2 + 1] ^= 0x5A;
  EXPECT_FALSE(decoder->decode(corrupt));
  Bytes trailing = frame;
  trailing.push_back(0x00);
  EXPECT_FALSE(decoder->decode(trailing));
}

TEST_F(WeChatZstdTest, ABombIsRefusedAtTheCap) {
  const Bytes bomb = file_bytes(at("bomb.zst"));
  ASSERT_LT(bomb.size(), 4096u);
  EXPECT_FALSE(ZstdDecoder::create("", 1u << 20)->decode(bomb));
  auto whole = ZstdDecoder::create("", 16u << 20)->decode(bomb);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 8u << 20);
}

TEST_F(WeChatZstdTest, OnlyTheMagicNumberMarksACompressedValue) {
  const struct {
    Bytes in;
    bool compressed, ok;
  } cases[] = {
      {{0x28, 0xB5, 0x2F}, false, true},
      {{'h', 'i'}, false, true},
      {{}, false, true},
      {{0x28, 0xB5, 0x2F, 0xFD, 1, 2, 3}, true, false},
  };
  for (const auto& c : cases) {
    const auto d = zstd_decode_all(c.in);
    EXPECT_EQ(d.compressed, c.compressed);
    EXPECT_EQ(d.ok, c.ok);
    EXPECT_EQ(d.bytes, c.in);  // unchanged unless decoded
  }
  const auto good = zstd_decode_all(file_bytes(at("plain.zst")));
  EXPECT_TRUE(good.compressed && good.ok);
  EXPECT_EQ(as_chars(good.bytes), kText);
}

}  // namespace
}  // namespace tobrin::unback::wechat
