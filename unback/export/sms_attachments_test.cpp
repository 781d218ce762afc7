#include "unback/export/sms_attachments.h"

#include <gtest/gtest.h>

#include <map>

namespace tobrin::unback::export_ {
namespace {

TEST(AttachmentFileName, KeepsPictureNamesAndGivesOthersTheDetectedExtension) {
  const std::map<std::string, std::string> types = {
      {"/t/IMG.HEIC", "image/jpeg"}, {"/t/x.JPG", "image/png"}, {"/t/a.jpeg", "image/jpeg"},
      {"/t/doc.pdf", "application/pdf"}, {"/t/f.mov", "video/quicktime"}, {"/t/noext", "image/png"},
      {"/t/bin", "application/octet-stream"}, {"/t/.hidden", "image/gif"}, {"/t/evil.gif", "image/gif"},
  };
  SmsReaders readers;
  readers.media_type = [&](const common::TreeFile& file, const std::string&) {
    const auto it = types.find(file.path);
    return it == types.end() ? std::string() : it->second;
  };
  struct Case {
    const char* stored;
    const char* resolved;
    const char* name;
  };
  const Case cases[] = {
      {"~/Library/SMS/Attachments/aa/IMG.HEIC", "/t/IMG.HEIC", "IMG.jpg"},
      {"~/x.JPG", "/t/x.JPG", "x.JPG"},  // a picture extension stays, whatever the content
      {"~/a.jpeg", "/t/a.jpeg", "a.jpeg"},
      {"~/doc.pdf", "/t/doc.pdf", "doc.pdf"},
      {"", "/t/f.mov", "attachment_5.mov"},
      {"~/dir/", "/t/noext", "attachment_5.png"},
      {".", "/t/bin", "attachment_5.bin"},
      {"~/.hidden", "/t/.hidden", "attachment_5.gif"},
      {"C:\\Users\\me\\evil:na?me.gif", "/t/evil.gif", "evil_na_me.gif"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attachment_file_name(5, c.stored, common::TreeFile{nullptr, c.resolved}, "", readers), c.name) << c.stored;
}

TEST(DetectImageExt, OnlyTheThreePictureTypes) {
  EXPECT_EQ(detect_image_ext("image/png"), "png");
  EXPECT_EQ(detect_image_ext("image/jpeg"), "jpg");
  EXPECT_EQ(detect_image_ext("image/gif"), "gif");
  EXPECT_EQ(detect_image_ext("image/heic"), "");
  EXPECT_EQ(detect_image_ext("IMAGE/PNG"), "");
}

}  // namespace
}  // namespace tobrin::unback::export_
