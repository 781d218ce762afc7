#include "unback/readers/media/motion_clips.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/test_util/read_result.h"
#include "testing/test_util/temp_dir.h"
#include "unback/readers/media/testing/media_test_env.h"

namespace tobrin::unback::media {
namespace {

TEST(LivePhotoClipPath, TableOfAssetsAndNeighbours) {
  MediaTree t;
  const fs::path dcim = t.media() / "DCIM/100APPLE";
  for (const char* name : {"IMG_0001.HEIC", "IMG_0001.MOV", "IMG_0002.JPG", "IMG_0002.mp4", "IMG_0003.MOV",
                           "IMG_0005.MOV", "IMG_0005.mov", "IMG_0004", "IMG_0004.mp4", ".MOV", "a.b.JPG", "a.b.mov"})
    write_file(dcim / name, "x");
  fs::create_directories(dcim / "IMG_0006.MOV");  // a folder is no clip
  write_file(dcim / "IMG_0006.mp4", "x");
  write_file(t.media() / "IMG_0007.MOV", "x");
  struct Case {
    const char* directory;
    const char* filename;
    const char* want;
  } cases[] = {
      {"DCIM/100APPLE", "IMG_0001.HEIC", "IMG_0001.MOV"},
      {"DCIM/100APPLE", "IMG_0002.JPG", "IMG_0002.mp4"},
      {"DCIM/100APPLE", "IMG_0003.MOV", ""},  // the video itself is passed over
      {"DCIM/100APPLE", "IMG_0005.MOV", "IMG_0005.mov"},
      {"DCIM/100APPLE", "IMG_0004", "IMG_0004.mp4"},
      {"DCIM/100APPLE", ".MOV", ""},
      {"DCIM/100APPLE", "a.b.JPG", "a.b.mov"},
      {"DCIM/100APPLE", "IMG_0006.HEIC", "IMG_0006.mp4"},
      {"DCIM/100APPLE", "IMG_0009.HEIC", ""},
      {"", "IMG_0007.HEIC", ""},
      {"DCIM/100APPLE", "", ""},
      {"DCIM/../DCIM/100APPLE", "IMG_0001.HEIC", ""},
      {"..", "var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC", ""},
  };
  const auto media = folder_of(t.media());
  ClipFinder finder(media);  // the listing's form, folders listed once
  for (const auto& c : cases) {
    EXPECT_EQ(live_photo_clip_path(media, c.directory, c.filename), c.want)
        << c.directory << " / " << c.filename;
    EXPECT_EQ(finder.clip_path(c.directory, c.filename), c.want) << c.directory << " / " << c.filename;
  }
}

TEST(ProbeVideoCodec, TableOfBoxLayouts) {
  MediaTree t;
  const std::string twelve_mib_tail = [] {
    std::string moov(12u << 20, '.');
    moov.replace((9u << 20), 4, "avc1");
    return box("moov", moov);
  }();
  const std::string tag_before_limit = [] {
    std::string moov(12u << 20, '.');
    moov.replace((8u << 20) - 4, 4, "hev1");
    return box("moov", moov);
  }();
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"both tags, avc1 wins", ftyp("qt  ") + box("free", "") + box("moov", "..hvc1..avc1.."), "avc1"},
      {"avc3", ftyp("isom") + box("moov", "avc3"), "avc3"},
      {"hev1 only", ftyp("isom") + box("moov", "..hev1.."), "hev1"},
      {"hvc1 before hev1", box("moov", "hev1hvc1"), "hvc1"},
      {"64-bit moov", ftyp("qt  ") + wide_box("moov", "avc1"), "avc1"},
      {"64-bit skipped box", wide_box("mdat", std::string(100, 'z')) + box("moov", "avc1"), "avc1"},
      {"moov to end of file", ftyp("qt  ") + box_with_size(0, "moov", "....avc1"), "avc1"},
      {"box of declared size 4", box_with_size(4, "free", "") + box("moov", "avc1"), ""},
      {"64-bit size of 2^63", wide_box("free", "", 1ull << 63) + box("moov", "avc1"), ""},
      {"64-bit size below its header", wide_box("free", "", 15) + box("moov", "avc1"), ""},
      {"moov claims 1 MiB, file ends", ftyp("qt  ") + box_with_size(1u << 20, "moov", std::string(1024, 'a') + "avc1"),
       ""},
      {"tag in mdat only", box("mdat", "avc1") + box("moov", "...."), ""},
      {"no moov", ftyp("qt  ") + box("mdat", "avc1"), ""},
      {"tag after the first 8 MiB", twelve_mib_tail, ""},
      {"tag ending at 8 MiB", tag_before_limit, "hev1"},
      {"seven bytes", std::string("\0\0\0\x08moo", 7), ""},
      {"empty file", "", ""},
  };
  const auto folder = folder_of(t.dir.path());
  for (const auto& c : cases) {
    write_file(t.dir.path() / "clip.mov", c.bytes);
    EXPECT_EQ(probe_video_codec(folder, "clip.mov"), c.want) << c.name;
  }
  EXPECT_EQ(probe_video_codec(folder, "missing.mov"), "");
}

TEST(ProbeVideoCodec, GoldenBytes) {
  // ftyp "qt  ", then a 64-bit moov of 40 bytes whose payload holds "avc1".
  const unsigned char golden[] = {
      0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x00, 0x00, 0x00, 0x00, 'q', 't', ' ', ' ',
      0x00, 0x00, 0x00, 0x01, 'm', 'o', 'o', 'v', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28,
      's', 't', 's', 'd', 0x00, 0x00, 0x00, 0x10, 'a', 'v', 'c', '1', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  test_util::TempDir dir("probe");
  const fs::path p = dir.path() / "IMG.MOV";
  write_file(p, std::string_view(reinterpret_cast<const char*>(golden), sizeof golden));
  const auto folder = folder_of(dir.path());
  EXPECT_EQ(probe_video_codec(folder, "IMG.MOV"), "avc1");
  EXPECT_EQ(motion_video_data_url(folder, "IMG.MOV").substr(0, 32), "data:video/quicktime;base64,AAAA");
}

// Random byte changes of a real layout never crash the probe or make it loop.
TEST(ProbeVideoCodec, SurvivesMutatedFiles) {
  test_util::TempDir dir("probe-mutation");
  const std::string base = ftyp("qt  ") + wide_box("free", "....") + box("moov", box("trak", "avc1hvc1"));
  std::mt19937 rng(27);
  const fs::path p = dir.path() / "m.mov";
  const auto folder = folder_of(dir.path());
  int answered = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = base;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xff);
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    write_file(p, bytes);
    const std::string got = probe_video_codec(folder, "m.mov");
    EXPECT_TRUE(got.empty() || got == "avc1" || got == "avc3" || got == "hvc1" || got == "hev1") << got;
    answered += !got.empty();
  }
  EXPECT_GT(answered, 0);
}

TEST(PlayableVideoCodecs, OnlyTheH264Tags) {
  for (const char* tag : {"avc1", "avc3"}) EXPECT_TRUE(is_playable_codec(tag)) << tag;
  for (const char* tag : {"hvc1", "hev1", "", "AVC1", "avc"}) EXPECT_FALSE(is_playable_codec(tag)) << tag;
}

TEST(MotionVideoDataUrl, TypesByBrand) {
  struct Case {
    std::string bytes;
    const char* type;
  } cases[] = {
      {ftyp("qt  ") + box("moov", "avc1"), "video/quicktime"},
      {ftyp("qtxx") + box("moov", "avc1"), "video/quicktime"},
      {ftyp("isom") + box("moov", "avc1"), "video/mp4"},
      {ftyp("mp42") + box("moov", "avc1"), "video/mp4"},
      {std::string("\0\0\0\x0b" "ftypqt ", 11), "video/mp4"},  // 11 bytes: no brand
      {box("moov", "avc1"), "video/mp4"},
  };
  for (const auto& c : cases) {
    test_util::TempDir dir("brand");
    write_file(dir.path() / "c.mov", c.bytes);
    const auto url = split_data_url(motion_video_data_url(folder_of(dir.path()), "c.mov"));
    EXPECT_EQ(url.type, c.type) << c.bytes.substr(8, 4);
    EXPECT_EQ(url.bytes, c.bytes);
  }
}

TEST(MotionVideoDataUrl, RelativePathsAreConfined) {
  MediaTree t;
  const fs::path root = t.media();
  write_file(root / "clip.mov", clip_with("avc1"));
  write_file(root / "..clip.mov", clip_with("avc1"));
  write_file(t.tree() / "var/mobile/clip.mov", clip_with("avc1"));  // beside the root, never reached
  fs::create_symlink(t.tree() / "var/mobile/clip.mov", root / "link.mov");
  fs::create_symlink("clip.mov", root / "inner_link.mov");
  fs::create_symlink(root / "clip.mov", root / "absolute_link.mov");  // an absolute target counts as leaving
  fs::create_directories(root / "folder.mov");
  struct Case {
    std::string relative;
    bool served;
  } cases[] = {
      {"clip.mov", true},
      {"Media/../clip.mov", true},
      {"./clip.mov", true},
      {"inner_link.mov", confined_by_kernel()},  // the walk follows no link
      {"../clip.mov", false},
      {"a/../../clip.mov", false},
      {(root / "clip.mov").string(), false},
      {".", false},
      {"..clip.mov", false},
      {"", false},
      {"   ", false},
      {"link.mov", false},
      {"absolute_link.mov", false},
      {"folder.mov", false},
      {"missing.mov", false},
  };
  const auto folder = folder_of(root);
  for (const auto& c : cases) {
    const std::string url = motion_video_data_url(folder, c.relative);
    EXPECT_EQ(!url.empty(), c.served) << c.relative;
    if (c.served) {
      EXPECT_EQ(split_data_url(url).bytes, clip_with("avc1")) << c.relative;
    }
  }
}

TEST(MotionVideoDataUrl, SizeLimitIsInclusive) {
  test_util::TempDir dir("clip-size");
  const std::string head = clip_with("avc1");
  const std::pair<std::uint64_t, bool> cases[] = {{kMaxClipBytes, true}, {kMaxClipBytes + 1, false}, {0, false}};
  for (const auto& [size, served] : cases) {
    const fs::path p = dir.path() / "c.mov";
    write_file(p, size == 0 ? "" : head);
    fs::resize_file(p, size);
    const std::string url = motion_video_data_url(folder_of(dir.path()), "c.mov");
    EXPECT_EQ(!url.empty(), served) << size;
    if (served) {
      EXPECT_EQ(split_data_url(url).bytes.size(), size);
    }
  }
}

TEST(PhotoLiveMotion, OnlyPlayableClips) {
  MediaTree t;
  const fs::path dcim = t.media() / "DCIM/100APPLE";
  write_file(dcim / "IMG_0001.HEIC", "still");
  write_file(dcim / "IMG_0001.MOV", clip_with("avc1"));
  write_file(dcim / "IMG_0002.HEIC", "still");
  write_file(dcim / "IMG_0002.MOV", clip_with("hvc1"));
  write_file(dcim / "IMG_0003.HEIC", "still");
  const std::string tree = t.tree().string();
  EXPECT_EQ(split_data_url(read_photo_live_motion_url(tree, "DCIM/100APPLE", "IMG_0001.HEIC")).bytes, clip_with("avc1"));
  for (const char* still : {"IMG_0002.HEIC", "IMG_0003.HEIC", "IMG_0009.HEIC"})
    EXPECT_EQ(read_photo_live_motion_url(tree, "DCIM/100APPLE", still), "") << still;
  EXPECT_EQ(read_photo_live_motion_url(tree, "../../..", "IMG_0001.HEIC"), "");
  // A clip linked from outside the media root is not probed.
  write_file(t.tree() / "outside.MOV", clip_with("avc1"));
  fs::create_symlink(t.tree() / "outside.MOV", dcim / "IMG_0004.MOV");
  write_file(dcim / "IMG_0004.HEIC", "still");
  const auto media = folder_of(t.media());
  ClipFinder finder(media);
  for (const auto& [clip, playable] : {std::pair{"IMG_0001.MOV", true}, {"IMG_0002.MOV", false}, {"IMG_0004.MOV", false}}) {
    EXPECT_EQ(is_playable_video(media, "DCIM/100APPLE", clip), playable) << clip;
    EXPECT_EQ(finder.is_playable("DCIM/100APPLE", clip), playable) << clip;
  }
  EXPECT_EQ(read_photo_live_motion_url(tree, "DCIM/100APPLE", "IMG_0004.HEIC"), "");
}

TEST(WeChatLiveMotion, ThroughTheLentLookups) {
  test_util::TempDir dir("wechat-clip");
  const fs::path account = dir.path() / "account";
  write_file(account / "Img/chat/7.mov", clip_with("avc3", "isom"));
  write_file(account / "Img/chat/8.mov", clip_with("hev1", "isom"));
  write_file(dir.path() / "outside.mov", clip_with("avc1"));
  WeChatClipLookup lookup;
  lookup.account_dir = [&](const std::string&, const std::string& id) -> Result<std::string> {
    if (id != "good") return fail("wechat account id is invalid");
    return account.string();
  };
  lookup.account_folder = [&](const std::string&, const std::string&) -> std::optional<ConfinedDir> {
    return folder_of(account);
  };
  lookup.motion_path = [](const std::string&, const std::string&, std::int64_t local_id) -> std::string {
    if (local_id < 1) return "";
    if (local_id == 9) return "../outside.mov";
    return "Img/chat/" + std::to_string(local_id) + ".mov";
  };
  const auto bad = read_wechat_live_motion_url("tree", "bad", "chat", 7, lookup);
  EXPECT_FALSE(bad);
  EXPECT_NE(test_util::error_text(bad).find("wechat account id is invalid"), std::string::npos) << test_util::error_text(bad);
  const auto ok = read_wechat_live_motion_url("tree", "good", "chat", 7, lookup);
  ASSERT_TRUE(ok) << test_util::error_text(ok);
  EXPECT_EQ(split_data_url(*ok).type, "video/mp4");
  for (std::int64_t id : {0, 8, 9, 10}) {
    const auto r = read_wechat_live_motion_url("tree", "good", "chat", id, lookup);
    ASSERT_TRUE(r) << test_util::error_text(r);
    EXPECT_EQ(*r, "") << id;
  }
}

TEST(WhatsAppLiveMotion, ThroughTheLentMediaFolder) {
  test_util::TempDir dir("whatsapp-clip");
  const fs::path message = dir.path() / "container/Message";
  write_file(message / "Media/a/clip.mov", clip_with("avc1"));
  write_file(dir.path() / "container/secret.mov", clip_with("avc1"));
  const WhatsAppMediaFolder found = [&](const std::string&) { return std::optional<ConfinedDir>(folder_of(message)); };
  const WhatsAppMediaFolder none = [](const std::string&) { return std::optional<ConfinedDir>(); };
  EXPECT_EQ(split_data_url(read_whatsapp_live_motion_url("t", "Media/a/clip.mov", found)).bytes, clip_with("avc1"));
  for (const char* path : {"", "  ", "../secret.mov", "Media/../../secret.mov", "/etc/passwd", "Media/a/none.mov"})
    EXPECT_EQ(read_whatsapp_live_motion_url("t", path, found), "") << path;
  EXPECT_EQ(read_whatsapp_live_motion_url("t", "Media/a/clip.mov", none), "");
}

}  // namespace
}  // namespace tobrin::unback::media
