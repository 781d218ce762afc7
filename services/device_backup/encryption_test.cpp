// The encryption state, the password change and the restore-block flag
// against the simulated device, through the selected-device path the bound
// methods use.
#include "services/device_backup/encryption.h"

#include <gtest/gtest.h>

#include "device/backup/backup_words.h"
#include "device/lockdown_protocol.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "services/devices/registry.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;
namespace {

namespace bw = device::backup::words;
using devsim::backup::BackupSim;
using devsim::backup::BackupSimConfig;
using devsim::backup::Step;
using devsim::backup::StepKind;

class EncryptionSim : public testing::SelectedDeviceSim {
 protected:
  void SetUp() override {
    SelectedDeviceSim::SetUp();
    set_encryption_timing_ForTesting(EncryptionTiming{6, std::chrono::milliseconds(1), std::chrono::seconds(20),
                                                      std::chrono::seconds(20)});
  }
  void TearDown() override {
    set_encryption_timing_ForTesting(std::nullopt);
    SelectedDeviceSim::TearDown();
  }
  void will_encrypt(std::optional<bool> v) {
    if (v) device().set_value(std::string(device::lockdown::kDomainBackup), "WillEncrypt", plist::make_bool(*v));
    else device().remove_value(std::string(device::lockdown::kDomainBackup), "WillEncrypt");
  }
  void change_ends_with(Step last) {
    BackupSimConfig c;
    c.scripts["ChangePassword"] = {std::move(last)};
    device().extension<BackupSim>().configure(std::move(c));
  }
  static Step final_code(std::int64_t code) {
    Step s;
    s.kind = StepKind::kFinal;
    s.code = code;
    s.description = "refused";
    return s;
  }
  // The password-change requests the device received (the hellos left out).
  std::vector<plist::Dictionary> changes() {
    std::vector<plist::Dictionary> out;
    for (auto& r : device().extension<BackupSim>().requests()) {
      const auto* name = r.find(bw::kMessageName);
      if (name != nullptr && name->as<plist::String>().value == bw::kChangePassword) out.push_back(r);
    }
    return out;
  }
};

TEST_F(EncryptionSim, StateFromTheDeviceAndAMissingValueIsNotEncrypted) {
  select();
  will_encrypt(true);
  auto on = GetBackupEncryption(*access_);
  ASSERT_EQ(on.Status, 0) << on.Error;
  EXPECT_EQ(on.Data, true);
  will_encrypt(false);
  EXPECT_EQ(GetBackupEncryption(*access_).Data, false);
  will_encrypt(std::nullopt);
  // Waits of an hour would end the test by its timeout: the first attempt must decide.
  set_encryption_timing_ForTesting(EncryptionTiming{6, std::chrono::hours(1), std::chrono::hours(2), std::chrono::hours(2)});
  auto missing = GetBackupEncryption(*access_);
  ASSERT_EQ(missing.Status, 0) << missing.Error;
  EXPECT_EQ(missing.Data, false);
}

TEST_F(EncryptionSim, NoDeviceIsUnknownAfterEveryAttempt) {
  auto r = GetBackupEncryption(*access_);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize("backup_encryption_state_unknown"));
  EXPECT_NE(r.Error.find("backup encryption state is unknown"), std::string::npos) << r.Error;
}

TEST_F(EncryptionSim, TwoEmptyPasswordsNeverReachTheDevice) {
  select();
  auto r = SetBackupPassword(*access_, "", "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize("backup_password_required"));
  EXPECT_EQ(r.Error, i18n::localize("backup_password_required"));
  EXPECT_TRUE(device().extension<BackupSim>().requests().empty());
}

TEST_F(EncryptionSim, OnChangeOffCarryTheirPasswords) {
  select();
  struct Case {
    std::string old_pw, new_pw;
    std::size_t entries;  // name, target and the passwords given
  };
  const Case cases[] = {{"", "new secret", 3}, {"old", "new", 4}, {"old", "", 3}};
  for (const auto& c : cases) {
    change_ends_with(final_code(0));
    std::size_t before = changes().size();
    auto r = SetBackupPassword(*access_, c.old_pw, c.new_pw);
    ASSERT_EQ(r.Status, 0) << r.Error;
    auto sent = changes();
    ASSERT_EQ(sent.size(), before + 1);
    const plist::Dictionary& last = sent.back();
    EXPECT_EQ(last.size(), c.entries);
    const auto* old_v = last.find(bw::kOldPassword);
    const auto* new_v = last.find(bw::kNewPassword);
    EXPECT_EQ(old_v ? old_v->as<plist::String>().value : "", c.old_pw);
    EXPECT_EQ(new_v ? new_v->as<plist::String>().value : "", c.new_pw);
  }
}

// A refusal is final whatever the flag says; only a lost reply asks the
// flag, which can confirm switching encryption on or off but not a new password.
TEST_F(EncryptionSim, OnlyALostReplyFallsBackToTheDeviceState) {
  select();
  Step drop;
  drop.kind = StepKind::kDrop;
  const std::string unconfirmed = i18n::localize("backup_password_unconfirmed");
  struct Case {
    const char* what;
    Step last;
    bool flag;
    std::string old_pw, new_pw;
    int status;
    std::string data;  // empty: not checked
  };
  const Case cases[] = {
      {"wrong old password, encryption still on", final_code(207), true, "wrong", "new", 1,
       i18n::localize("MBErrorDomain_207")},
      {"refused while turning on, flag on", final_code(1), true, "", "pw", 1, ""},
      {"hang-up while turning on, flag on", drop, true, "", "pw", 0, ""},
      {"hang-up while turning on, flag off", drop, false, "", "pw", 1, unconfirmed},
      {"hang-up while turning off, flag off", drop, false, "old", "", 0, ""},
      {"hang-up while changing, flag on", drop, true, "old", "new", 1, unconfirmed},
  };
  for (const auto& c : cases) {
    change_ends_with(c.last);
    will_encrypt(c.flag);
    auto r = SetBackupPassword(*access_, c.old_pw, c.new_pw);
    EXPECT_EQ(r.Status, c.status) << c.what << ": " << r.Error;
    if (!c.data.empty()) {
      EXPECT_EQ(r.Data, c.data) << c.what;
    }
  }
}

TEST_F(EncryptionSim, AnUnscriptedDeviceChecksTheCurrentPasswordAndFollowsTheChange) {
  select();
  will_encrypt(std::nullopt);
  ASSERT_EQ(SetBackupPassword(*access_, "", "first").Status, 0);
  EXPECT_EQ(GetBackupEncryption(*access_).Data, true);
  auto wrong = SetBackupPassword(*access_, "nope", "");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Data, i18n::localize("MBErrorDomain_207"));
  EXPECT_EQ(GetBackupEncryption(*access_).Data, true);
  ASSERT_EQ(SetBackupPassword(*access_, "first", "").Status, 0);
  EXPECT_EQ(GetBackupEncryption(*access_).Data, false);
  // The password travels to the device, never into the result's texts.
  EXPECT_EQ(wrong.Error.find("nope"), std::string::npos) << wrong.Error;
}

TEST_F(EncryptionSim, RestoreBlockFlagReadOnce) {
  select();
  auto dev = MUST(access_->current_device(Context().with_timeout(std::chrono::seconds(20))));
  Context ctx = Context().with_timeout(std::chrono::seconds(20));
  device().set_value("com.apple.fmip", "IsAssociated", plist::make_bool(true));
  FlagRead on = read_restore_block_flag(*access_, ctx, *dev);
  EXPECT_TRUE(on.known);
  EXPECT_TRUE(on.value);
  device().remove_value("com.apple.fmip", "IsAssociated");
  FlagRead unknown = read_restore_block_flag(*access_, ctx, *dev);
  EXPECT_FALSE(unknown.known);
  EXPECT_FALSE(unknown.value);
}

}  // namespace
}  // namespace tobrin::services::device_backup
