#include "unback/readers/notes/note_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;

ConfinedDir open_folder(const fs::path& path) { return MUST(ConfinedDir::open(path)); }

// The leading bytes that make a file a picture of a kind, then filler.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpeg = "\xFF\xD8\xFF\xE0";
constexpr std::string_view kGif = "GIF89a";

std::string picture(std::string_view signature, std::size_t size) {
  std::string bytes(signature);
  bytes.resize(std::max(size, bytes.size()), 'p');
  return bytes;
}

struct NotesTree {
  test_util::TempDir dir{"note-files"};
  ConfinedDir tree = open_folder(dir.path());
  const ConfinedDir& root() const { return tree; }
  fs::path account(const std::string& name) const {
    return dir.path() / "Apps/group.com.apple.notes/Accounts" / name;
  }
  void write(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST(NoteFiles, TheOriginalFirstThenItsRenditions) {
  NotesTree t;
  NoteAttachmentMap index;
  index["ATT"] = {.MediaIdentifier = "MED", .FileName = "Photo.JPG"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "", &index), "");

  // Renditions only: a video is no picture; a preview stored as ".jpeg" holds PNG bytes.
  t.write(t.account("A") / "FallbackImages/ATT.mov", std::string(10, 'v'));
  t.write(t.account("A") / "Previews/ATT-1-768x768-0/preview.png", picture(kPng, 12));
  t.write(t.account("A") / "FallbackImages/ATT.jpeg", picture(kPng, 9));
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", &index), "data:image/png;base64,iVBORw0KGgpw");
  // A picture name whose bytes are no picture is passed over for the next folder.
  t.write(t.account("A") / "FallbackImages/ATT.jpeg", std::string(9, 'p'));
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", &index),
            "data:image/png;base64," + base64_encode(as_bytes(picture(kPng, 12))));

  // The picture itself, in two accounts: the larger one, the first of equals, before any rendition.
  t.write(t.account("B") / "Media/MED/sub/photo.jpg", picture(kJpeg, 30));
  t.write(t.account("A") / "Media/MED/photo.jpg", picture(kJpeg, 30));
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "ATT", index), "Apps/group.com.apple.notes/Accounts/A/Media/MED/photo.jpg");
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", &index),
            "data:image/jpeg;base64," + base64_encode(as_bytes(picture(kJpeg, 30))));

  // Without a row: the renditions still answer, the path resolution does not.
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", nullptr).substr(0, 22), "data:image/png;base64,");
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "OTHER", index), "");
}

TEST(NoteFiles, NamesFromTheBackupStayInsideTheAccounts) {
  NotesTree t;
  t.write(t.dir.path() / "Apps/group.com.apple.notes/secret.png", picture(kPng, 12));
  t.write(t.account("A") / "FallbackImages/x[1].png", picture(kPng, 10));
  NoteAttachmentMap index;
  index[".."] = {.MediaIdentifier = "..", .FileName = "secret.png"};
  index["ESC"] = {.MediaIdentifier = "../..", .FileName = "secret.png"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "..", &index), "");
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "ESC", index), "");
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ESC", &index), "");
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "a\\b", &index), "");
  EXPECT_NE(find_note_attachment_data_url(t.root(), "x[1]", nullptr), "") << "glob characters are literal";
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "x[", nullptr),
            "data:image/png;base64," + base64_encode(as_bytes(picture(kPng, 10))));
}

TEST(NoteFiles, EmptyMediaIdentifierSearchesEveryMediaFolderForDataOnly) {
  NotesTree t;
  t.write(t.account("A") / "Media/anything/deep/scan.heic", std::string(5, 'h'));
  t.write(t.account("B") / "Media/X/pic.gif", picture(kGif, 7));
  NoteAttachmentMap index;
  index["H"] = {.FileName = "scan.heic"};
  index["G"] = {.FileName = "PIC.GIF"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "H", &index), "") << "HEIC is no embeddable picture";
  EXPECT_TRUE(find_note_attachment_data_url(t.root(), "G", &index).starts_with("data:image/gif;base64,"));
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "G", index), "");
}

TEST(NoteFiles, LargestFileAndTypes) {
  NotesTree t;
  t.write(t.dir.path() / "a", "");
  t.write(t.dir.path() / "b", "bb");
  t.write(t.dir.path() / "c", "cc");
  fs::create_directories(t.dir.path() / "d");
  EXPECT_EQ(pick_largest_file(t.root(), {"a"}), "a") << "an empty file wins";
  EXPECT_EQ(pick_largest_file(t.root(), {"d", "b", "c", "none"}), "b");
  EXPECT_EQ(note_media_mime_type("x/IMG.JPG"), "image/jpeg");
  EXPECT_EQ(note_media_mime_type("x.bmp"), "image/bmp");
  EXPECT_EQ(note_media_mime_type("dir.png/name"), "");
  EXPECT_EQ(note_media_mime_type("scan.heic"), "");
}

}  // namespace
}  // namespace tobrin::unback::notes
