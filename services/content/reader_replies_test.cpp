// The readers' answers as the bridge sends them: the envelope around the
// records, the data URLs and the layout, and the catalogue's messages for
// the readers' failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "plist/plist.h"
#include "services/content/apps_replies.h"
#include "services/content/media_replies.h"
#include "services/content/messages_replies.h"
#include "services/content/notes_replies.h"
#include "services/content/personal_replies.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/keychain.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
namespace tree = unback::common::tree;
using nlohmann::ordered_json;

constexpr std::string_view kEmptyList = R"({"Status":0,"Data":[],"Error":""})";
constexpr std::string_view kNothingToShow = R"({"Status":0,"Data":"","Error":""})";

class ReaderRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    fs::create_directories(record());
    fs::create_directories(tree_path());
  }
  std::string record() const { return (dir.path() / "rec").string(); }
  std::string tree_path() const { return record() + "_unback"; }
  // Text where a database of the tree belongs.
  void spoil(std::string_view rel) const {
    const fs::path at = fs::path(tree_path()) / rel;
    fs::create_directories(at.parent_path());
    std::ofstream(at) << std::string(4096, 'x');
  }
  void expect_unreadable(const core::ApiResult& r, std::string_view rel, const char* name) const {
    EXPECT_EQ(r.Status, 1) << name;
    EXPECT_EQ(r.Data, i18n::localize("unback_data_unreadable")) << name << ": " << r.Error;
    EXPECT_NE(r.Error.find(rel), std::string::npos) << name << ": " << r.Error;
  }

  test_util::TempDir dir{"reader-replies"};
};

TEST_F(ReaderRepliesTest, AListIsEmptyWithoutItsDatabaseAndTheUnreadableMessageWhenItIsNoDatabase) {
  const unback::personal::AppNamesSource no_names;
  const struct {
    const char* name;
    std::string_view db;
    std::function<core::ApiResult(const std::string&)> read;
  } cases[] = {
      {"calendar", tree::kCalendarDb, ReadUnbackCalendar},
      {"contacts", tree::kAddressBookDb, ReadUnbackContacts},
      {"calls", tree::kCallHistoryDb, ReadUnbackCallHistory},
      {"permissions", tree::kTccDb, [&](const std::string& t) { return ReadUnbackTCC(t, no_names); }},
      {"accounts", tree::kAccountsDb, [&](const std::string& t) { return ReadUnbackAccounts(t, no_names); }},
      {"bookmarks", tree::kSafariBookmarksDb, ReadUnbackSafari},
      {"history", tree::kSafariHistoryDb, ReadUnbackSafariHistory},
      {"photos", tree::kPhotosDb, ReadUnbackPhotos},
      {"voice memos", tree::kVoiceMemosDb, ReadUnbackVoiceMemos},
      {"notes", tree::kNoteStoreDb, ReadUnbackNotes},
      {"messages", tree::kSmsDb, ReadUnbackSMS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(tree_path()).to_text().str(), kEmptyList) << c.name;
    spoil(c.db);
    expect_unreadable(c.read(tree_path()), c.db, c.name);
    fs::remove(fs::path(tree_path()) / c.db);
  }
}

TEST_F(ReaderRepliesTest, TheMessagesListIsCarriedAsTheReadersText) {
  const auto none = ReadUnbackSMS(tree_path());
  EXPECT_TRUE(none.Data.is_array());
  EXPECT_TRUE(none.Data.empty());
  spoil(tree::kSmsDb);
  EXPECT_EQ(ReadUnbackSMS(tree_path()).Status, 1);
}

TEST_F(ReaderRepliesTest, OneNoteOrTheNoteNotFound) {
  const auto missing = ReadUnbackNote(tree_path(), 99);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Error.find("note 99 not found"), std::string::npos) << missing.Error;
}

TEST_F(ReaderRepliesTest, TheDailySeriesIsOneRecordAndNoneWhenItsDatabaseCannotBeRead) {
  EXPECT_EQ(ReadUnbackHealthDaily(tree_path(), 4242).to_text().str(),
            R"({"Status":0,"Data":{"DataType":4242,"Identifier":"type_4242","Name":"","Mode":"avg","Unit":"",)"
            R"("Scale":1.0,"Points":[]},"Error":""})");
  spoil(tree::kHealthSecureDb);
  expect_unreadable(ReadUnbackHealthDaily(tree_path(), 5), tree::kHealthSecureDb, "daily series");
}

// Pictures, recordings and clips: a data URL, or "" whatever is asked for.
TEST_F(ReaderRepliesTest, WhatCannotBeShownIsTheEmptyTextNeverAFailure) {
  const unback::media::WhatsAppMediaFolder no_folder = [](const std::string&) { return std::nullopt; };
  const struct {
    const char* name;
    std::function<core::ApiResult()> read;
  } cases[] = {
      {"thumbnail", [&] { return ReadUnbackPhotoThumbnail(tree_path(), "../..", "secret.png"); }},
      {"thumbnail without a name", [&] { return ReadUnbackPhotoThumbnail(tree_path(), "DCIM", ""); }},
      {"live clip", [&] { return ReadUnbackPhotoLiveMotion(tree_path(), "DCIM/100APPLE", "IMG_0001.HEIC"); }},
      {"recording", [&] { return ReadUnbackVoiceMemoAudio(tree_path(), "../../x.m4a"); }},
      {"blank recording", [&] { return ReadUnbackVoiceMemoAudio(tree_path(), "  "); }},
      {"chat clip", [&] { return ReadUnbackWhatsAppLiveMotion(tree_path(), "Media/a.mov", no_folder); }},
      {"contact picture", [&] { return ReadUnbackContactAvatar(tree_path(), 1); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read().to_text().str(), kNothingToShow) << c.name;
}

TEST_F(ReaderRepliesTest, AnAttachmentOrClipThatCannotBeLookedUpIsAFailure) {
  const auto attachment = ReadUnbackSMSAttachment((dir.path() / "no-tree").string(), 1);
  EXPECT_EQ(attachment.Status, 1);
  EXPECT_FALSE(attachment.Error.empty());
  unback::media::WeChatClipLookup lookup;
  lookup.account_dir = [](const std::string&, const std::string&) -> Result<std::string> {
    return fail("wechat account id is invalid");
  };
  lookup.account_folder = [](const std::string&, const std::string&) { return std::optional<ConfinedDir>(); };
  lookup.motion_path = [](const std::string&, const std::string&, std::int64_t) { return std::string("a.mov"); };
  const auto clip = ReadUnbackWeChatLiveMotion(tree_path(), "bad", "chat", 7, lookup);
  EXPECT_EQ(clip.Status, 1);
  EXPECT_NE(clip.Error.find("wechat account id is invalid"), std::string::npos) << clip.Error;
}

// A keybag stand-in: `unlocking` opens it, and every item decrypts to one
// generic password.
class StandInKeybag final : public unback::personal::KeybagAccess {
 public:
  Result<std::optional<unback::personal::ClassKeys>> load_keybag(const std::filesystem::path&,
                                                                 std::string_view password) override {
    if (password != unlocking) return std::optional<unback::personal::ClassKeys>();
    return std::optional<unback::personal::ClassKeys>(unback::personal::ClassKeys{{7, Bytes(32, 7)}});
  }
  std::optional<unback::personal::KeychainAttributes> class_key_unwrap(const unback::personal::ClassKeys&,
                                                                       ByteView) override {
    return unback::personal::KeychainAttributes{{"svce", Bytes{'W', 'i', 'F', 'i'}}};
  }
  std::string unlocking = "right";
};

TEST_F(ReaderRepliesTest, TheKeychainAsksForThePasswordAndRefusesAWrongOne) {
  unback::personal::clear_keybag_cache_ForTesting();
  plist::Dictionary manifest;
  manifest.add("IsEncrypted", plist::make_bool(true));
  manifest.add("BackupKeyBag", plist::make_data(Bytes{'k', 'b'}));
  ASSERT_TRUE(write_file_atomic(fs::path(record()) / "Manifest.plist",
                                MUST(plist::encode_plist(plist::Value(manifest), plist::Encoding::kBinary))));
  plist::Dictionary item;
  // Version 3, class 7, a wrapped key of 4 bytes.
  item.add("v_Data", plist::make_data(Bytes{3, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}));
  item.add("v_PersistentRef", plist::make_data(Bytes{'r', 'e', 'f'}));
  plist::Array items;
  items.items.push_back(plist::Value(std::move(item)));
  plist::Dictionary keychain;
  keychain.add("genp", plist::Value(std::move(items)));
  const fs::path file = fs::path(tree_path()) / tree::kKeychainPlist;
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(write_file_atomic(file, MUST(plist::encode_plist(plist::Value(keychain), plist::Encoding::kXml))));

  StandInKeybag keybag;
  for (const auto& r : {ValidateUnbackKeychainPassword(tree_path(), "", keybag), ReadUnbackKeychain(tree_path(), "", keybag)}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, "Please enter the backup password first") << r.Error;
  }
  for (const auto& r :
       {ValidateUnbackKeychainPassword(tree_path(), "nope", keybag), ReadUnbackKeychain(tree_path(), "nope", keybag)}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, "Incorrect backup password. Please re-enter and try again") << r.Error;
    EXPECT_EQ(r.Error.find("nope"), std::string::npos) << "the password stays out of the error";
  }
  EXPECT_EQ(ValidateUnbackKeychainPassword(tree_path(), "right", keybag).to_text().str(),
            R"({"Status":0,"Data":true,"Error":""})");
  const auto read = ReadUnbackKeychain(tree_path(), "right", keybag);
  ASSERT_EQ(read.Status, 0) << read.Error;
  ASSERT_EQ(read.Data.size(), 1u);
  EXPECT_EQ(read.Data[0]["Service"], "WiFi");
}

TEST_F(ReaderRepliesTest, TheLayoutIsCarriedAsTextAndAnUnreadableWebClipIsTheUnreadableMessage) {
  const auto empty = ReadUnbackHomeScreen(tree_path(), {});
  ASSERT_EQ(empty.Status, 0) << empty.Error;
  ASSERT_TRUE(empty.DataText.has_value()) << "the layout is not carried as text";
  EXPECT_EQ(empty.DataText->str(), R"({"Source":"","DeviceClass":"","ProductType":"","Dock":[],"Pages":[]})");

  constexpr const char* kClip = "6A3F01C2B7D94E5F8A1B2C3D4E5F6071";
  plist::Array page;
  page.items.push_back(plist::make_string(kClip));
  plist::Array pages;
  pages.items.push_back(plist::Value(std::move(page)));
  plist::Dictionary state;
  state.add("iconLists", plist::Value(std::move(pages)));
  const fs::path icons = fs::path(tree_path()) / tree::kIconStatePlists[0];
  fs::create_directories(icons.parent_path());
  ASSERT_TRUE(write_file_atomic(icons, MUST(plist::encode_plist(plist::Value(state), plist::Encoding::kBinary))));
  const std::string info = std::string("var/mobile/Library/WebClips/") + kClip + ".webclip/Info.plist";
  const fs::path info_path = fs::path(tree_path()) / info;
  fs::create_directories(info_path.parent_path());
  std::ofstream(info_path) << "bplist00 broken";
  expect_unreadable(ReadUnbackHomeScreen(tree_path(), {}), info, "web clip");
}

}  // namespace
}  // namespace tobrin::services::content
