#include "unback/readers/notes/note_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;

ConfinedDir open_folder(const fs::path& path) { return MUST(ConfinedDir::open(path)); }

struct NotesTree {
  test_util::TempDir dir{"note-files"};
  ConfinedDir tree = open_folder(dir.path());
  const ConfinedDir& root() const { return tree; }
  fs::path account(const std::string& name) const {
    return dir.path() / "Apps/group.com.apple.notes/Accounts" / name;
  }
  void write(const fs::path& path, std::size_t size) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'p');
  }
};

TEST(NoteFiles, RenditionsFirstThenTheMediaFolder) {
  NotesTree t;
  NoteAttachmentMap index;
  index["ATT"] = {.MediaIdentifier = "MED", .FileName = "Photo.JPG"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "", &index), "");

  t.write(t.account("B") / "Media/MED/sub/photo.jpg", 30);
  t.write(t.account("A") / "Media/MED/photo.jpg", 30);  // equal size, found first
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "ATT", index), "Apps/group.com.apple.notes/Accounts/A/Media/MED/photo.jpg");
  EXPECT_TRUE(find_note_attachment_data_url(t.root(), "ATT", &index).starts_with("data:image/jpeg;base64,"));

  // A video rendition is no picture; the second rendition folder has one.
  t.write(t.account("A") / "FallbackImages/ATT.mov", 10);
  t.write(t.account("A") / "Previews/ATT-1-768x768-0/preview.png", 4);
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", &index), "data:image/png;base64,cHBwcA==");
  t.write(t.account("A") / "FallbackImages/ATT.jpeg", 3);
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", &index), "data:image/jpeg;base64,cHBw");

  // Without a row: the renditions still answer, the path resolution does not.
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ATT", nullptr), "data:image/jpeg;base64,cHBw");
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "OTHER", index), "");
}

TEST(NoteFiles, NamesFromTheBackupStayInsideTheAccounts) {
  NotesTree t;
  t.write(t.dir.path() / "Apps/group.com.apple.notes/secret.png", 5);
  t.write(t.account("A") / "FallbackImages/x[1].png", 5);
  NoteAttachmentMap index;
  index[".."] = {.MediaIdentifier = "..", .FileName = "secret.png"};
  index["ESC"] = {.MediaIdentifier = "../..", .FileName = "secret.png"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "..", &index), "");
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "ESC", index), "");
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "ESC", &index), "");
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "a\\b", &index), "");
  EXPECT_NE(find_note_attachment_data_url(t.root(), "x[1]", nullptr), "") << "glob characters are literal";
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "x[", nullptr), "data:image/png;base64,cHBwcHA=");
}

TEST(NoteFiles, EmptyMediaIdentifierSearchesEveryMediaFolderForDataOnly) {
  NotesTree t;
  t.write(t.account("A") / "Media/anything/deep/scan.heic", 5);
  t.write(t.account("B") / "Media/X/pic.gif", 7);
  NoteAttachmentMap index;
  index["H"] = {.FileName = "scan.heic"};
  index["G"] = {.FileName = "PIC.GIF"};
  EXPECT_EQ(find_note_attachment_data_url(t.root(), "H", &index), "") << "HEIC is no embeddable picture";
  EXPECT_TRUE(find_note_attachment_data_url(t.root(), "G", &index).starts_with("data:image/gif;base64,"));
  EXPECT_EQ(resolve_note_attachment_path(t.root(), "G", index), "");
}

TEST(NoteFiles, LargestFileAndTypes) {
  NotesTree t;
  t.write(t.dir.path() / "a", 0);
  t.write(t.dir.path() / "b", 2);
  t.write(t.dir.path() / "c", 2);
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
