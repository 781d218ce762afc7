/*
 * Feeds literal byte strings through the sniffing helpers and compares the type, the extension and
 * the corrected file name with tables of expected values. The last test builds a real folder tree
 * with symbolic links and reads images through a ConfinedDir, so it also covers path confinement.
 * Each table row is independent, and the failing row prints its input or name. The literals carry
 * the s suffix because many contain zero bytes, which a plain C string would cut at the first one.
 */
#include "unback/common/media_sniff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::common {
namespace {

using namespace std::string_literals;

// Each row runs the same bytes through both functions, so a recognised type without an extension
// of its own (icon, audio, PDF) is seen to fall back to ".img". The empty row pins down that no
// bytes at all count as text.
TEST(MediaSniff, TypesAndExtensions) {
  const struct {
    std::string head;
    const char* type;
    const char* ext;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg", ".jpg"},
      {"\x89PNG\r\n\x1A\n...."s, "image/png", ".png"},
      {"GIF89a..."s, "image/gif", ".gif"},
      {"GIF87a..."s, "image/gif", ".gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp", ".webp"},
      {"BM\x36\x00\x00\x00"s, "image/bmp", ".bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon", ".img"},
      {"II*\x00\x08\x00\x00\x00"s, "application/octet-stream", ".img"},  // TIFF is not sniffed
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave", ".img"},
      {"%PDF-1.7"s, "application/pdf", ".img"},
      {"plain words"s, "text/plain; charset=utf-8", ".img"},
      {""s, "text/plain; charset=utf-8", ".img"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4", ".img"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_media_type(as_bytes(c.head)), c.type) << c.head;
    EXPECT_EQ(image_extension(as_bytes(c.head)), c.ext) << c.head;
  }
  // Only the first 512 bytes count.
  std::string late(600, 'a');
  // Offset 520 lies past the 512-byte window. The same control byte inside the window would turn
  // the answer into application/octet-stream.
  late[520] = '\x01';
  EXPECT_EQ(sniff_media_type(as_bytes(late)), "text/plain; charset=utf-8");
  // Two input bytes leave one "=" of padding, which shows that the standard padded alphabet is
  // used.
  EXPECT_EQ(data_url("image/png", as_bytes("ab")), "data:image/png;base64,YWI=");
}

TEST(MediaSniff, NamesTakeTheExtensionOfTheirPictureBytes) {
  // The literal is split after \x18 because a hex escape takes as many hex digits as follow, and
  // the "f" of "ftyp" is one. The size 0x18 is 24: 4 size bytes, "ftyp", the brand, 4 version
  // bytes and two more brands, none of them starting with "mp4".
  const std::string jpeg = "\xFF\xD8\xFF\xE0rest"s, png = "\x89PNG\r\n\x1A\n...."s,
                    heic = "\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00mif1heic"s;
  const struct {
    const char* name;
    // A reference, so rows can share the strings above. The rows that pass a temporary string are
    // fine too: brace initialisation of the aggregate extends its lifetime to that of the array.
    const std::string& head;
    const char* want;
  } cases[] = {
      {"IMG_0001.HEIC", jpeg, "IMG_0001.jpg"},  // the device kept a JPEG under the original's name
      {"preview.jpeg", png, "preview.png"},
      {"IMG_0001.JPG", jpeg, "IMG_0001.JPG"},  // agrees in any letter case
      {"a.jpeg", jpeg, "a.jpeg"},
      {"IMG_0002.HEIC", heic, "IMG_0002.HEIC"},  // bytes of another kind decide nothing
      {"clip.MOV", "\x00\x00\x00\x14" "ftypqt  "s, "clip.MOV"},
      {"no extension", png, "no extension.png"},
      {"dir.d/name", png, "dir.d/name.png"},
      {"icon.ico", "\x00\x00\x01\x00\x01\x00"s, "icon.ico"},  // a picture kind with no extension of its own
  };
  for (const auto& c : cases) EXPECT_EQ(name_for_image_bytes(c.name, as_bytes(c.head)), c.want) << c.name;
}

// The rules before the image patterns (markup, PDF, PostScript, byte-order
// marks) and the audio/video and archive algorithms after them.
TEST(MediaSniff, UnknownTypeRules) {
  // The first header takes 4 bytes and the zeros 413, so the second header starts at offset 417.
  // The match needs both headers, not just the leading one.
  std::string mp3 = "\xFF\xFB\x90\x64"s + std::string(413, '\0') + "\xFF\xFB\x90\x64"s + std::string(20, '\0');
  std::string bad_mp3 = mp3;
  // Index 418 is the second byte of that second header. With it cleared the audio match fails, and
  // the zero bytes make the rest binary data.
  bad_mp3[418] = '\x00';  // no second frame header where the first frame ends
  const struct {
    std::string head;
    const char* type;
  } cases[] = {
      {" \t\r\n<!doctype html><p>"s, "text/html; charset=utf-8"},
      {"<HtMl>"s, "text/html; charset=utf-8"},
      {"<p class=x>"s, "text/html; charset=utf-8"},
      {"<!-- note -->"s, "text/html; charset=utf-8"},
      {"<pre>"s, "text/plain; charset=utf-8"},    // "<P" is not ended by a space or ">"
      {"<html"s, "text/plain; charset=utf-8"},    // nothing ends the tag
      {"x<html>"s, "text/plain; charset=utf-8"},
      {"  <?xml version=\"1.0\"?>"s, "text/xml; charset=utf-8"},
      {"<?XML"s, "text/plain; charset=utf-8"},
      {" %PDF-1.4"s, "text/plain; charset=utf-8"},  // no white space before PDF
      {"%!PS-Adobe-3.0"s, "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE" "h\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF\x89PNG\r\n\x1A\n"s, "text/plain; charset=utf-8"},  // the mark before a picture
      {"Rar \x1A\x07\x00\x01"s, "application/x-rar-compressed"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"ID3\x03"s, "audio/mpeg"},
      {mp3, "audio/mpeg"},
      {bad_mp3, "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_media_type(as_bytes(c.head)), c.type) << c.head;
}

// Builds one good image, several files that must be refused and three links, then checks which
// paths give bytes. The temporary streams close at the end of their statements, so the contents
// are on disk before the first read.
TEST(MediaSniff, ImageFilesStayInsideTheirFolder) {
  test_util::TempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "sub");
  // 1008 bytes in all, longer than the sniffed 512, so the size comparison below proves that the
  // remainder is read as well.
  const std::string png = "\x89PNG\r\n\x1A\n"s + std::string(1000, 'p');
  std::ofstream(root / "sub" / "a.png", std::ios::binary) << png;
  std::ofstream(root / "text.png", std::ios::binary) << "not an image";
  std::ofstream(dir.path() / "outside.png", std::ios::binary) << png;
  // Opening the stream and writing nothing leaves a file of length zero.
  std::ofstream(root / "empty.png", std::ios::binary);
  std::filesystem::create_symlink(dir.path() / "outside.png", root / "out.png");
  // Relative to root/sub the target "../.." is the temporary directory itself, so
  // sub/up/outside.png names a real PNG above the root.
  std::filesystem::create_symlink("../..", root / "sub" / "up");
  std::filesystem::create_symlink("a.png", root / "sub" / "same.png");
  const auto folder = MUST(ConfinedDir::open(root));
  auto a = read_image_file(folder, "sub/a.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, "image/png");
  EXPECT_EQ(a->bytes.size(), png.size());
  // A backslash in the relative path works as a separator.
  EXPECT_TRUE(read_image_file(folder, "sub\\a.png"));
  // A link that stays in the folder is followed where the kernel resolves beneath it.
  EXPECT_EQ(read_image_file(folder, "sub/same.png").has_value(), confined_by_kernel());
  // The refusals have different causes: paths that climb out or are absolute, the folder itself,
  // bytes that are no image, an empty file, a directory, a missing name, and links leading
  // outside.
  for (const char* bad : {"../outside.png", "sub/../../outside.png", ".", "", "/etc/passwd", "text.png", "empty.png",
                          "sub", "missing.png", "out.png", "sub/up/outside.png"})
    EXPECT_FALSE(read_image_file(folder, bad)) << bad;
}

}  // namespace
}  // namespace tobrin::unback::common
