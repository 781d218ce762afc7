#include "unback/readers/messages/media_types.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/media_sniff.h"
#include "unback/readers/messages/testing/messages_test_env.h"

namespace tobrin::unback::messages {
namespace {

using namespace std::string_literals;

const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF"s;
const std::string kWave = "RIFF\x24\x00\x00\x00WAVEfmt "s;

// An "ftyp" box of the brand, then the given tail.
std::string heif_head(std::string_view brand, std::string_view tail = "") {
  return "\x00\x00\x00\x18" "ftyp"s + std::string(brand) + "\x00\x00\x00\x00mif1heic"s + std::string(tail);
}

ConfinedDir open_folder(const fs::path& path) { return MUST(ConfinedDir::open(path)); }

class MediaTypes : public ::testing::Test {
 protected:
  common::TreeFile file(const std::string& name, const std::string& bytes) {
    write_file(dir.path() / name, bytes);
    return at(name);
  }
  common::TreeFile at(const std::string& name) const { return {&folder, name}; }
  test_util::TempDir dir{"media-types"};
  ConfinedDir folder = open_folder(dir.path());
};

TEST_F(MediaTypes, DeclaredTypeThenExtensionThenContent) {
  const struct {
    std::string name;
    std::string bytes;  // "-": no file
    std::string declared;
    std::string image;
    std::string kind;
  } cases[] = {
      {"a.png", kJpeg, "", "image/png", "image"},             // the extension wins over the content
      {"b.JPG", "-", "", "image/jpeg", "image"},              // no file needed
      {"noext", kPng, "", "image/png", "image"},              // sniffed
      {"dir.x/noext", kPng, "", "image/png", "image"},        // a dot before the last separator is no extension
      {"c.bin", kJpeg, "  IMAGE/JPG ", "image/jpeg", "image"},  // trimmed and lower-cased
      {"d.dat", "GIF89a....", "image/webp", "image/webp", "image"},
      {"e.txt", "hello", "", "", "other"},
      {"f.xyz", "", "", "", "other"},                          // zero bytes
      {"g.jpg", kJpeg, "video/mp4", "image/jpeg", "image"},   // image before video
      {"h.m4a", "data", "video/quicktime", "", "audio"},     // audio before video
      {"i.mp4", "data", "", "", "video"},
      {"j.bin", "data", " Video/3GPP", "", "video"},
      {"k.caf", kWave, "", "", "audio"},                       // RIFF/WAVE inside .caf
      {"l.caf", "caff\x00\x01"s, "", "", "other"},
      {"m.dat", "data", "audio/x-wav", "", "audio"},
      {"n.heic", heif_head("heic"), "", "", "image"},          // HEIF head
      {"o.html", "  <html><body>\x89PNG"s, "", "", "other"},   // markup rules come before the image patterns
  };
  for (const auto& c : cases) {
    const common::TreeFile path = c.bytes == "-" ? at(c.name) : file(c.name, c.bytes);
    EXPECT_EQ(detect_media_type(path, c.declared), c.image) << c.name;
    EXPECT_EQ(attachment_kind(path, c.declared), c.kind) << c.name;
  }
  EXPECT_EQ(detect_media_type(at(""), ""), "");
  EXPECT_EQ(attachment_kind(at(""), ""), "other");
  EXPECT_FALSE(is_heif_file(at("")));
  EXPECT_FALSE(is_riff_wave_file(at("")));
  // Without a folder only the name counts.
  EXPECT_EQ(detect_media_type(common::TreeFile{nullptr, "noext"}, ""), "");
  EXPECT_EQ(attachment_kind(common::TreeFile{nullptr, "x.mov"}, ""), "video");
}

TEST_F(MediaTypes, AudioTypesByGroupAndExtension) {
  const struct {
    const char* name;
    const char* declared;
    const char* type;
  } cases[] = {
      {"a", "audio/x-m4a", "audio/mp4"}, {"a", "AUDIO/AAC", "audio/mp4"}, {"a", "audio/mp3", "audio/mpeg"},
      {"a", "audio/wave", "audio/wav"},  {"a.aac", "", "audio/mp4"},      {"a.mp4a", "", "audio/mp4"},
      {"a.mp3", "", "audio/mpeg"},       {"a.WAV", "", "audio/wav"},      {"a.ogg", "", ""},
      {"a.caf", "", ""},                 // no file: no RIFF head
      {"a", "audio/x-caf", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attachment_mime_type(at(c.name), c.declared), c.type) << c.name << c.declared;
  // Audio is never sniffed.
  EXPECT_EQ(attachment_mime_type(file("sound", kWave), ""), "");
}

TEST_F(MediaTypes, HeifBrandsAndAuxiliaryMarker) {
  const struct {
    std::string bytes;
    bool heif;
  } cases[] = {
      {heif_head("heic"), true}, {heif_head("heix"), true}, {heif_head("hevc"), true}, {heif_head("hevx"), true},
      {heif_head("heim"), true}, {heif_head("heis"), true}, {heif_head("mif1"), true}, {heif_head("msf1"), true},
      {heif_head("avif"), false},                   // "heic" only among the compatible brands
      {heif_head("HEIC"), false},
      {"\x00\x00\x00\x0b" "ftypmif"s, false},      // 11 bytes
      {"\x00\x00\x00\x18" "ftxpheic"s, false},
      {heif_head("heic", "....auxC....urn:mpeg:hevc:2015:auxid:1"), true},   // an alpha plane
      {heif_head("heic", "....auxC....urn:mpeg:hevc:2015:auxid:2"), false},  // a depth map
      {heif_head("heic", "urn:mpeg:hevc:2015:auxid:2"), true},                // the marker alone
  };
  for (const auto& c : cases) EXPECT_EQ(is_heif_file(file("h", c.bytes)), c.heif) << c.bytes;
  // The marker counts anywhere in the first 64 KiB, not beyond.
  EXPECT_FALSE(is_heif_file(file("far", heif_head("heic", "auxC" + std::string(65'000, '.') + "urn:mpeg:hevc:2015:auxid:2"))));
  EXPECT_TRUE(is_heif_file(file("farther", heif_head("heic", "auxC" + std::string(65'600, '.') + "urn:mpeg:hevc:2015:auxid:2"))));
}

TEST_F(MediaTypes, RiffWave) {
  EXPECT_TRUE(is_riff_wave_file(file("w", kWave)));
  EXPECT_FALSE(is_riff_wave_file(file("short", "RIFF\x24\x00\x00\x00WAV"s)));
  EXPECT_FALSE(is_riff_wave_file(file("avi", "RIFF\x24\x00\x00\x00" "AVI "s)));
}

TEST_F(MediaTypes, DataUrlsSendTheFileOrAPngAndStopAtTheLimit) {
  const std::string jpeg = kJpeg + "rest";
  EXPECT_EQ(attachment_data_url(file("p.jpg", jpeg), ""), "data:image/jpeg;base64," + base64_encode(as_bytes(jpeg)));
  EXPECT_EQ(attachment_data_url(file("s.bin", kWave), "audio/wav"), "data:audio/wav;base64," + base64_encode(as_bytes(kWave)));
  EXPECT_EQ(attachment_data_url(at("missing.jpg"), ""), "");
  EXPECT_EQ(attachment_data_url(file("t.txt", "words"), ""), "");
  fs::create_directories(dir.path() / "folder.png");
  EXPECT_EQ(attachment_data_url(at("folder.png"), "image/png"), "");
  std::string at_limit(kMaxAttachmentBytes, 'x');
  EXPECT_NE(attachment_data_url(file("limit.jpg", at_limit), ""), "");
  EXPECT_EQ(attachment_data_url(file("over.jpg", at_limit + "x"), ""), "");
  // A HEIF head that does not decode: no data URL, never the raw bytes.
  EXPECT_EQ(attachment_data_url(file("bad.heic", heif_head("heic")), ""), "");
}

// The PNG of a HEIC file has the pixels heif-convert writes, with and without alpha.
TEST_F(MediaTypes, HeicToPngMatchesTheReferenceDecoder) {
  for (bool alpha : {false, true}) {
    const auto heic = dir.path() / (alpha ? "alpha.heic" : "plain.heic");
    make_heic(heic, 64, 48, alpha);
    const auto heic_file = at(heic.filename().string());
    ASSERT_TRUE(is_heif_file(heic_file));
    const Bytes png = heic_file_to_png(heic_file);
    ASSERT_FALSE(png.empty());
    const auto ours = dir.path() / "ours.png";
    write_file(ours, as_chars(png));
    const auto reference = dir.path() / "reference.png";
    ASSERT_TRUE(run_ok({"/usr/bin/heif-convert", heic.string(), reference.string()}));
    EXPECT_TRUE(same_pixels(ours, reference)) << alpha;
    EXPECT_EQ(attachment_data_url(heic_file, ""), "data:image/png;base64," + base64_encode(png));
    EXPECT_EQ(heic_file_to_png_data_url(heic_file), "data:image/png;base64," + base64_encode(png));
  }
}

TEST_F(MediaTypes, HeicSizeLimitIsInclusive) {
  const auto heic = dir.path() / "p.heic";
  make_heic(heic, 16, 16, false);
  std::ifstream in(heic, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // A top-level "free" box pads the file to the limit.
  const std::size_t pad = kMaxAttachmentBytes - bytes.size();
  std::string box(pad, '\0');
  box[0] = static_cast<char>(pad >> 24), box[1] = static_cast<char>(pad >> 16), box[2] = static_cast<char>(pad >> 8),
  box[3] = static_cast<char>(pad);
  box.replace(4, 4, "free");
  const auto at_limit = file("limit.heic", bytes + box);
  EXPECT_EQ(fs::file_size(dir.path() / "limit.heic"), kMaxAttachmentBytes);
  EXPECT_FALSE(heic_file_to_png(at_limit).empty());
  const auto over = file("over.heic", bytes + box + "x");
  EXPECT_TRUE(heic_file_to_png(over).empty());
  EXPECT_EQ(attachment_data_url(over, ""), "");
}

TEST_F(MediaTypes, SniffingTakesOnlyTheFourPictureTypes) {
  const struct {
    std::string bytes;
    const char* type;
  } cases[] = {
      {kPng, "image/png"}, {kJpeg, "image/jpeg"}, {"GIF87a.."s, "image/gif"}, {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"BM\x36\x00\x00\x00"s, ""}, {"\x00\x00\x01\x00\x01\x00"s, ""}, {"%PDF-1.4"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_file_type(file("s", c.bytes)), c.type) << c.bytes;
  EXPECT_EQ(sniff_file_type(file("empty", "")), "");
  EXPECT_EQ(sniff_file_type(at("none")), "");
}

}  // namespace
}  // namespace tobrin::unback::messages
