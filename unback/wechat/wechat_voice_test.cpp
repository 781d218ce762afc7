#include "unback/wechat/voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "base/filter_process.h"
#include "unback/export/media_exporter.h"
#include "unback/wechat/testing/wechat_test_env.h"

namespace tobrin::unback::wechat {
namespace {

namespace fs = std::filesystem;

Bytes run_node(const std::string& script, ByteView input) {
  auto out = run_filter({"/usr/bin/node", std::string(TOBRIN_SILK_DIR) + "/" + script}, input);
  EXPECT_TRUE(out) << (out ? "" : out.error().text());
  return out ? *out : Bytes();
}

// One second of a 440 Hz tone, encoded by the SILK encoder.
Bytes tone_silk() {
  Bytes pcm;
  for (int i = 0; i < kVoiceSampleRate; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kVoiceSampleRate));
    pcm.push_back(static_cast<std::uint8_t>(v));
    pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return run_node("encode.mjs", pcm);
}

void write_bytes(const fs::path& p, ByteView b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class WeChatVoiceTest : public WeChatTreeTest {
 protected:
  static void SetUpTestSuite() {
    WeChatTreeTest::SetUpTestSuite();
    tone_ = new Bytes(tone_silk());
  }
  static void TearDownTestSuite() {
    delete tone_;
    WeChatTreeTest::TearDownTestSuite();
  }
  void SetUp() override {
    WeChatTreeTest::SetUp();
    cache_ = voice_cache_dir((own_dir_.path() / "data").string());
  }
  void TearDown() override { set_silk_decoder_ForTesting({}); }
  static const Bytes& tone() { return *tone_; }
  static Bytes without_first_byte(const Bytes& b) { return Bytes(b.begin() + 1, b.end()); }
  std::size_t cache_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(cache_, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  std::string cache_;
  static inline Bytes* tone_ = nullptr;
};

TEST_F(WeChatVoiceTest, BothHeaderFormsDecodeToA440HzWave) {
  ASSERT_EQ(tone()[0], 0x02);
  for (const Bytes& silk : {tone(), without_first_byte(tone())}) {
    ASSERT_TRUE(is_silk(silk));
    auto wav = decode_silk_to_wav(silk);
    ASSERT_TRUE(wav) << wav.error().text();
    const auto path = own_dir_.path() / "out.wav";
    write_bytes(path, *wav);
    // Python's wave module reads it; the strongest of a few probe tones is 440 Hz.
    const auto out = test_util::run_program(
        {"/usr/bin/python3", "-c",
         "import wave,struct,math,sys\n"
         "w=wave.open(sys.argv[1]);n=w.getnframes();s=struct.unpack('<%dh'%n,w.readframes(n))\n"
         "def power(f):\n"
         "  re=sum(v*math.cos(2*math.pi*f*i/w.getframerate()) for i,v in enumerate(s))\n"
         "  im=sum(v*math.sin(2*math.pi*f*i/w.getframerate()) for i,v in enumerate(s))\n"
         "  return re*re+im*im\n"
         "best=max([220,330,440,550,660,880,1000],key=power)\n"
         "print(w.getframerate(),w.getnchannels(),w.getsampwidth()*8,best)",
         path.string()});
    EXPECT_EQ(out.out, "24000 1 16 440\n");
  }
}

TEST_F(WeChatVoiceTest, SilkTestAndWaveHeader) {
  const std::string h(kSilkHeader);
  const struct {
    std::string bytes;
    bool silk;
  } cases[] = {{h, true}, {"\x02" + h, true}, {"\x02\x02" + h, false}, {"x" + h, false}, {h.substr(1), false},
               {"\x02", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_silk(as_bytes(c.bytes)), c.silk) << c.bytes;
  const Bytes pcm(1000, 7);
  auto wav = wav_header(pcm, kVoiceSampleRate);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 1044u);
  EXPECT_EQ(load_le(wav->data() + 4, 4), 1036u);
  EXPECT_EQ(load_le(wav->data() + 40, 4), 1000u);
  EXPECT_EQ(load_le(wav->data() + 24, 4), 24000u);
  EXPECT_EQ(load_le(wav->data() + 28, 4), 48000u);
  EXPECT_EQ(as_chars(ByteView(*wav).first(16)), std::string_view("RIFF\x0c\x04\x00\x00WAVEfmt ", 16));
  EXPECT_FALSE(wav_header(Bytes(999, 0), kVoiceSampleRate));
  EXPECT_FALSE(wav_header(Bytes(), kVoiceSampleRate));
  EXPECT_FALSE(wav_header(pcm, 0));
  EXPECT_FALSE(decode_silk_to_wav(as_bytes("not silk")));
}

TEST_F(WeChatVoiceTest, TheCacheServesReplaysAndRebuildsBrokenFiles) {
  auto first = convert_voice_file(tone(), cache_);
  ASSERT_TRUE(first);
  const auto cached = voice_cache_path(tone(), cache_);
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(fs::path(cached).parent_path(), own_dir_.path() / "data" / std::string(kVoiceCacheFolder));
  // A replay starts no decoder: a failing one would fail the call.
  set_silk_decoder_ForTesting({{"/bin/false"}, std::chrono::seconds(5)});
  auto replay = convert_voice_file(tone(), cache_);
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, *first);
  // A 43-byte cache file is not whole: it is dropped and rebuilt.
  set_silk_decoder_ForTesting({});
  fs::resize_file(cached, 43);
  auto rebuilt = convert_voice_file(tone(), cache_);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, *first);
  EXPECT_EQ(fs::file_size(cached), first->size());
  EXPECT_EQ(cache_files(), 1u);  // no temporary left behind
  clear_voice_cache(cache_);
  EXPECT_FALSE(fs::exists(cache_));
}

// Without a cache folder every voice is decoded and nothing is kept.
TEST_F(WeChatVoiceTest, WithoutACacheFolderNothingIsKept) {
  auto first = convert_voice_file(tone(), "");
  ASSERT_TRUE(first);
  EXPECT_EQ(voice_cache_path(tone(), ""), "");
  EXPECT_FALSE(fs::exists(cache_));
  set_silk_decoder_ForTesting({{"/bin/false"}, std::chrono::seconds(5)});
  EXPECT_FALSE(convert_voice_file(tone(), ""));
}

// A relative data folder gets no cache.
TEST_F(WeChatVoiceTest, TheCacheNeedsAnAbsoluteDataFolder) {
  EXPECT_EQ(voice_cache_dir(""), "");
  EXPECT_EQ(voice_cache_dir("relative/data"), "");
  EXPECT_EQ(voice_cache_dir("/abs/data"), "/abs/data/" + std::string(kVoiceCacheFolder));
}

TEST_F(WeChatVoiceTest, AHangingOrCrashingDecoderGivesNothingInTime) {
  const std::vector<std::vector<std::string>> decoders{
      {"/bin/sleep", "30"}, {"/bin/sh", "-c", "kill -SEGV $$"}, {"/bin/sh", "-c", "cat >/dev/null; exit 3"},
      {"/bin/true"}, {"/no/such/program"}};
  for (const auto& argv : decoders) {
    set_silk_decoder_ForTesting({argv, std::chrono::milliseconds(800)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decode_silk_to_wav(tone())) << argv[0];
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << argv[0];
  }
}

TEST_F(WeChatVoiceTest, DataUrlsAndExports) {
  const auto t = fresh_tree();
  const auto dir = wechat_documents_dir(t) + "/" + account_a();
  const auto audio = fs::path(dir) / "Audio" / md5_hex("wxid_bob");
  write_bytes(audio / "20.aud", tone());
  write_bytes(audio / "21.xyz", as_bytes("odd"));
  const auto r = wechat_audio_data_url(t, account_a(), "wxid_bob", 20, cache_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->starts_with("data:audio/wav;base64,UklGR"));
  EXPECT_EQ(cache_files(), 1u);
  const auto m4a = wechat_audio_data_url(t, account_a(), "wxid_bob", 9, cache_);
  ASSERT_TRUE(m4a) << m4a.error().message();
  EXPECT_TRUE(m4a->starts_with("data:audio/mp4;base64,"));
  EXPECT_EQ(wechat_audio_data_url(t, account_a(), "wxid_bob", 99, cache_), "");
  EXPECT_FALSE(wechat_audio_data_url(t, "..", "wxid_bob", 20, cache_));
  const auto files = files_of(t, account_a());
  EXPECT_EQ(voice_data_url(files, "../" + account_b() + "/x.aud", cache_), "");
  EXPECT_EQ(voice_data_url(files, "Audio/" + md5_hex("wxid_bob") + "/21.xyz", cache_), "");

  const auto out = own_dir_.path() / "export" / "chat.html";
  fs::create_directories(out.parent_path());
  export_::MediaExporter exporter(out.string());
  auto wav = export_voice_media(&exporter, files, "Audio/" + md5_hex("wxid_bob") + "/20.aud", cache_);
  ASSERT_TRUE(wav);
  EXPECT_EQ(*wav, "media/20.wav");
  auto raw = export_voice_media(&exporter, files, "Audio/" + md5_hex("wxid_bob") + "/21.xyz", cache_);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "media/21.xyz");
  auto escaping = export_voice_media(&exporter, files, "../../../../../../etc/passwd", cache_);
  ASSERT_TRUE(escaping);
  EXPECT_EQ(*escaping, "");
  EXPECT_EQ(fs::file_size(out.parent_path() / "chat" / "media" / "20.wav"), 44u + 48000u);
  EXPECT_EQ(*export_voice_media(nullptr, files, "x", cache_), "");
}

}  // namespace
}  // namespace tobrin::unback::wechat
