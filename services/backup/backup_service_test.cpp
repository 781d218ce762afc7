// The operation slot and the error classification of the backup service,
// with real clients against the simulated device and real failures of our
// own layers.
#include "services/backup/backup_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/sys_call.h"
#include "i18n/catalogue.h"
#include "device/backup/host_tree.h"
#include "device/backup/testing/backup_test_util.h"
#include "services/backup/backup_errors.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
using device::backup::BackupClient;
using namespace device::backup::testing;

SimFile stalling_file(const std::string& udid, std::uint64_t after) {
  SimFile f;
  f.device_name = "HomeDomain-big";
  f.host_name = udid + "/bb/big";
  f.size = 1 << 20;
  f.seed = 7;
  f.stall_after = after;
  return f;
}

Step upload_of(SimFile f) {
  Step s;
  s.kind = StepKind::kUpload;
  s.files = {std::move(f)};
  return s;
}


// The way the backup operations use the slot: begin, open, attach, request.
Result<void> run_backup(BackupService& service, BackupSimFixture& t) {
  BackupOperation op = service.begin_backup_operation();
  auto client = BackupClient::open(op.context(), t.device, t.root.path());
  if (!client) return fail(std::move(client).error());
  ClientPtr shared(std::move(*client));
  shared->set_sync_lock_options_ForTesting({50, std::chrono::milliseconds(1)});
  if (!op.attach(shared)) return fail(Error(kErrBackupCanceled));
  return shared->backup(true, nullptr);
}

void wait_for_bytes(BackupSimFixture& t, std::uint64_t n) {
  while (t.sim().bytes_sent() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(BackupOperationSlot, IdsCancelAttachDetach) {
  BackupService s;
  EXPECT_EQ(s.CancelActiveBackup().Status, 0);  // nothing running: still success
  EXPECT_EQ(s.active_operation_id(), 0u);
  std::uint64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    BackupOperation op = s.begin_backup_operation();
    EXPECT_EQ(op.id(), last + 1);
    last = op.id();
    EXPECT_EQ(s.active_operation_id(), op.id());
  }
  EXPECT_EQ(s.active_operation_id(), 0u);  // each ended on its way out
  {
    BackupOperation first = s.begin_backup_operation();
    BackupOperation second = s.begin_backup_operation();  // supersedes
    EXPECT_TRUE(first.context().cancelled());
    EXPECT_FALSE(second.context().cancelled());
    EXPECT_FALSE(first.attach(nullptr));
    s.end_backup_operation(first.id());  // the superseded one's end leaves the new one alone
    EXPECT_EQ(s.active_operation_id(), second.id());
    EXPECT_TRUE(second.attach(nullptr));
    second.detach();
    EXPECT_EQ(s.active_operation_id(), second.id());  // still active and cancellable
    EXPECT_EQ(s.CancelActiveBackup().Status, 0);
    EXPECT_TRUE(second.context().cancelled());
    EXPECT_EQ(s.active_operation_id(), 0u);
    EXPECT_FALSE(second.attach(nullptr));  // after a cancel: refused
  }
  BackupOperation next = s.begin_backup_operation();
  EXPECT_GT(next.id(), last + 2);  // ids are never reused
}

TEST(BackupOperationSlot, ConcurrentOperationsAndCancels) {
  BackupService s;
  std::atomic<int> attached{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        if ((i + k) % 5 == 0) {
          (void)s.CancelActiveBackup();
          continue;
        }
        BackupOperation op = s.begin_backup_operation();
        if (op.attach(nullptr)) ++attached;
        if (k % 3 == 0) op.detach();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.active_operation_id(), 0u);
  EXPECT_GT(attached.load(), 0);
}

TEST(BackupOperationSim, CancelActiveBackupMidTransfer) {
  BackupSimFixture t;
  t.script("Backup", {upload_of(stalling_file(t.udid(), 65536)), final_step()});
  BackupService s;
  std::thread canceller([&] {
    wait_for_bytes(t, 65536);
    EXPECT_EQ(s.CancelActiveBackup().Status, 0);
  });
  auto r = run_backup(s, t);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "backup operation ended: operation cancelled");
  EXPECT_EQ(s.active_operation_id(), 0u);
  EXPECT_FALSE(fs::exists(t.folder() / "bb" / "big"));
  EXPECT_EQ(leftover_temporaries(t.folder()), 0u);
  t.fx.quiesce();
}

TEST(BackupOperationSim, ASupersedingOperationStopsTheRunningOne) {
  BackupSimFixture t;
  t.script("Backup", {upload_of(stalling_file(t.udid(), 65536)), final_step()});
  BackupService s;
  std::optional<BackupOperation> newer;
  std::thread other([&] {
    wait_for_bytes(t, 65536);
    newer.emplace(s.begin_backup_operation());
  });
  auto r = run_backup(s, t);
  other.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().text();
  EXPECT_EQ(s.active_operation_id(), newer->id());  // the old one's end left the new one alone
  EXPECT_EQ(leftover_temporaries(t.folder()), 0u);
  newer.reset();
  EXPECT_EQ(s.active_operation_id(), 0u);
}

TEST(BackupOperationSim, AttachAfterCancelClosesTheFreshClient) {
  BackupSimFixture t;
  BackupService s;
  BackupOperation op = s.begin_backup_operation();
  ClientPtr client(MUST(BackupClient::open(op.context(), t.device, t.root.path())));
  (void)s.CancelActiveBackup();
  EXPECT_FALSE(op.attach(client));
  // The refused client is closed: its next request fails at once.
  EXPECT_FALSE(client->info());
}

// ---- classification, on real failures ----

struct Language {
  explicit Language(const char* lang) {
    MUST(i18n::load_message_bundle());
    MUST(i18n::select_language(lang));
  }
  ~Language() { (void)i18n::select_language("en-US"); }  // back to the default; the checks are done
};

TEST(BackupErrors, DiskFullFromARealWriteToDevFull) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto w = device::backup::write_fd(fd, as_bytes("data"), "/backups/U/ab/ab01");
  ::close(fd);
  ASSERT_FALSE(w);
  Error e = Error::wrap("device link: receive /backups/U/ab/ab01", w.error());
  EXPECT_TRUE(is_disk_full_error(&e));
  Language en("en-US");
  auto r = backup_error_result(e);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, "Not enough disk space at the backup location. Free up space or change the backup path, then try again.");
  EXPECT_EQ(r.Error, e.text());
}

TEST(BackupErrors, DetachMidTransferIsALostDeviceLink) {
  BackupSimFixture t;
  SimFile f = stalling_file(t.udid(), 0);
  f.stall_after.reset();
  f.drop_after = 65536;
  t.script("Backup", {upload_of(f), final_step()});
  BackupService s;
  auto r = run_backup(s, t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_device_disconnect_error(&r.error())) << r.error().text();
  EXPECT_FALSE(is_disk_full_error(&r.error()));
  for (const char* lang : {"en-US", "zh-CN"}) {
    Language l(lang);
    auto res = backup_error_result(r.error());
    EXPECT_EQ(res.Status, 1);
    EXPECT_EQ(res.Data, i18n::localize("backup_device_disconnected"));
    EXPECT_EQ(res.Error, i18n::localize("backup_device_disconnected"));
  }
  Language zh("zh-CN");
  EXPECT_EQ(backup_error_result(r.error()).Error, "设备连接已断开，请重新连接设备后再开始备份。");
}

TEST(BackupErrors, AClosedSocketIsADroppedConnection) {
  BackupSimFixture t;
  Step drop;
  drop.kind = StepKind::kDrop;
  t.script("Info", {drop});
  auto client = t.open();
  auto r = client->info();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_connection_drop_error(&r.error())) << r.error().text();
  // A conversation cut off is what the user knows as a lost device.
  EXPECT_TRUE(is_device_disconnect_error(&r.error())) << r.error().text();
}

TEST(BackupErrors, ClassifierTable) {
  struct Case {
    Error error;
    bool disk_full, disconnect, drop;
  };
  std::vector<Case> cases = {
      {sys_error("backup host: write x", ENOSPC), true, false, false},
      {sys_error("backup host: write x", EDQUOT), true, false, false},
      {Error::wrap("outer", sys_error("inner", ENOSPC)), true, false, false},
      {Error("NO SPACE LEFT ON DEVICE"), true, false, false},  // upper case, no number
      {Error("afc: no space left"), true, false, false},
      // Disk full wins over a lost link in the same text.
      // (Texts alone: only a real end-of-stream error is one by identity.)
      {Error("device link: receive x: no space left on device: end of stream"), true, true, false},
      {Error("usbmux: list devices failed"), false, false, false},  // usbmux without connect
      {Error("usbmux: connect failed with result 2"), false, true, false},
      {Error("device: connect to the usbmux daemon: usbmux: cannot reach the daemon (tried x)"), false, true, false},
      {Error("dial tcp: end of stream"), false, false, false},  // dial and eof without the socket word
      {Error("dial unix /var/run/usbmuxd: end of stream"), false, true, false},
      {end_of_stream_error(), false, false, true},  // end of stream alone is not a lost link
      {Error::wrap("message codec: read length", end_of_stream_error()), false, false, true},
      {Error("device link: receive U/x: read chunk header: end of stream"), false, true, false},
      {Error::wrap("device link: receive U/x: read chunk header", end_of_stream_error()), false, true, true},
      {Error("write: Broken pipe"), false, false, true},
      {Error("read: Connection reset by peer"), false, true, true},
      {Error("wsarecv: closed"), false, false, true},
      {Error("backup hello: refused by the device with code 5"), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_disk_full_error(&c.error), c.disk_full) << c.error.text();
    EXPECT_EQ(is_device_disconnect_error(&c.error), c.disconnect) << c.error.text();
    EXPECT_EQ(is_connection_drop_error(&c.error), c.drop) << c.error.text();
  }
  EXPECT_FALSE(is_disk_full_error(nullptr));
  EXPECT_FALSE(is_device_disconnect_error(nullptr));
  EXPECT_FALSE(is_connection_drop_error(nullptr));
  Language en("en-US");
  Error disk_and_link("device link: receive x: no space left on device: end of stream");
  EXPECT_EQ(backup_error_result(disk_and_link).Data, i18n::localize("backup_disk_full"));
  // Others go to the general mapper: a device's error code finds its message there.
  Error wrong_password("device link: device error MBErrorDomain_207: Incorrect password");
  EXPECT_EQ(backup_error_result(wrong_password).Data, i18n::localize("MBErrorDomain_207"));
  Error busy(device::backup::kErrSyncLockBusy);
  EXPECT_EQ(backup_error_result(busy).Data, i18n::localize("backup_service_busy"));
}

}  // namespace
}  // namespace tobrin::services::backup
