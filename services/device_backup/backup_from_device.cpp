#include "services/device_backup/backup_from_device.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/sys_call.h"
#include "i18n/catalogue.h"
#include "core/data_folders.h"
#include "core/ui_context.h"
#include "device/backup/backup_words.h"
#include "device/services/installation_proxy.h"
#include "services/backup/backup_errors.h"
#include "services/backup/backup_messages.h"
#include "services/backup/categories.h"
#include "services/backup/record_files.h"
#include "services/devices/registry.h"
#include "unback/format/record_plists.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;

namespace fs = std::filesystem;

namespace {

std::mutex timing_mu;
std::optional<BackupRunTiming> timing_override;

BackupRunTiming timing() {
  std::lock_guard lock(timing_mu);
  return timing_override.value_or(BackupRunTiming{});
}

// What the background side of a run tells the waiting caller: the first
// progress, the command session's report and the backup's end. Each is set
// once and never blocks its writer, also after the caller has returned.
struct RunSignals {
  std::mutex mu;
  std::condition_variable cv;
  bool progressed = false;
  std::optional<int> session;
  std::optional<Result<void>> end;

  template <class F>
  void set(F&& f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }
};

struct Folders {
  fs::path record;
  fs::path work;
};

// The record folder of a run started at `t` and its work folder, which is
// created here. A name already taken (another run in the same second, or
// a folder of someone else) moves to the next free second: a run never
// takes over a folder it did not make.
Result<Folders> make_run_folders(const fs::path& root, const std::string& udid, std::time_t t) {
  std::error_code ec;
  fs::create_directories(root / udid, ec);
  if (ec) return fail(sys_error("backup: create " + (root / udid).string(), ec.value()));
  for (int i = 0; i < 3600; ++i, ++t) {
    Folders f;
    f.record = new_record_dir_name(root, udid, record_time_stamp(t));
    f.work = f.record;
    f.work += record_files::kWorkSuffix;
    if (fs::exists(fs::symlink_status(f.record, ec))) continue;
    if (::mkdir(f.work.c_str(), 0777) == 0) return f;
    if (errno != EEXIST) return fail(sys_error("backup: create " + f.work.string(), errno));
  }
  return fail("backup: no free record name under " + (root / udid).string());
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);  // best effort: what cannot go is left, nothing depends on it
}

// Runs `f` when the scope ends.
template <class F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

struct LookupResult {
  std::vector<BackupSelectionItem> selection;
  std::vector<std::string> extra_filter;
};

// The installed apps complete the selection; the categories' apps give
// container names for the filter. Failures are logged and skipped.
LookupResult look_up_apps(const Context& op_ctx, const device::Device& device,
                          std::vector<BackupSelectionItem> selection, const std::vector<std::string>& category_keys,
                          std::chrono::milliseconds limit) {
  LookupResult out{std::move(selection), {}};
  CancelScope lookup(op_ctx.with_timeout(limit));
  const Context& ctx = lookup.context();
  auto client = device::services::InstallationProxyClient::open(ctx, &device);
  if (!client) {
    log::warn("backup: installation proxy unavailable, the selection stays as given", {{"error", client.error().text()}});
    return out;
  }
  if (auto apps = (*client)->browse(ctx, ""); !apps)
    log::warn("backup: cannot list the installed apps, the selection stays as given", {{"error", apps.error().text()}});
  else
    out.selection = complete_selection(out.selection, *apps);
  for (const auto& key : category_keys) {
    const auto* c = categories::find(key);
    if (c == nullptr || c->app == nullptr) continue;
    std::string name = lookup_category_app_container(ctx, **client, c->app->bundle_id, c->app->container_key,
                                                     c->app->key_fragment);
    if (!name.empty()) out.extra_filter.push_back(std::move(name));
  }
  (*client)->close();
  return out;
}

// The manifest database and a status list that says the snapshot finished.
bool received_whole_record(const fs::path& tree) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(unback::format::manifest_db_path(tree), ec))) return false;
  auto state = unback::format::read_record_status_string(tree);
  return state && *state == device::backup::words::status::kSnapshotStateFinished;
}

}  // namespace

void set_backup_run_timing_ForTesting(std::optional<BackupRunTiming> t) {
  std::lock_guard lock(timing_mu);
  timing_override = std::move(t);
}

core::ApiResult BackupFromDevice(const devices::DeviceAccess& access, BackupService& service, bool full_backup,
                                 std::vector<BackupSelectionItem> selection) {
  const BackupRunTiming t = timing();
  const bool partial = !selection.empty();
  BackupOperation op = service.begin_backup_operation();
  const Context& ctx = op.context();
  auto dev = access.current_device(ctx);
  if (!dev) return core::error_result(dev.error());
  device::DevicePtr device = *dev;

  auto folders = make_run_folders(core::backup_root_dir(), device->udid, std::time(nullptr));
  if (!folders) return core::error_result(folders.error());
  const fs::path record = folders->record;
  const fs::path work = folders->work;
  const fs::path tree = work / device->udid;
  bool done = false;
  bool record_made = false;
  AtExit clean_up{[&] {
    if (done) return;
    remove_tree(work);
    if (record_made) remove_tree(record);
  }};

  std::vector<std::string> category_keys = collect_selected_categories(selection);
  std::vector<std::string> extra_filter;
  if (!selection.empty()) {
    LookupResult l = look_up_apps(ctx, *device, std::move(selection), category_keys, t.lookup_limit);
    selection = std::move(l.selection);
    extra_filter = std::move(l.extra_filter);
  }
  // Every record's info list names the device's serial number, not only a partial one's.
  access.fill_serial_number(ctx, device.get());
  if (!selection.empty()) {
    if (auto w = write_partial_backup_plist(tree, selection, *device); !w) return core::error_result(w.error());
  }

  auto signals = std::make_shared<RunSignals>();
  const std::uint64_t op_id = op.id();
  std::jthread task([&service, signals, op_id, ctx, device, work, selection, extra_filter, full_backup, t] {
    auto finish = [&](Result<void> r) { signals->set([&] { signals->end = std::move(r); }); };
    auto opened = device::backup::BackupClient::open(ctx, device, work);
    if (!opened) return finish(fail(std::move(opened).error()));
    ClientPtr client(std::move(*opened));
    if (t.sync_lock) client->set_sync_lock_options_ForTesting(*t.sync_lock);
    if (!service.attach_backup_client(op_id, client)) return finish(fail(Error(kErrBackupCanceled)));
    UploadFilter filter = build_upload_filter(selection);
    if (filter.applies) {
      filter.entries.insert(filter.entries.end(), extra_filter.begin(), extra_filter.end());
      client->set_upload_filter(std::move(filter.entries));
    }
    finish(client->backup(full_backup, [signals](double percent) {
      signals->set([&] { signals->progressed = true; });
      core::emit_event("backupRate", percent);
    }));
  });
  CancelScope session(ctx);
  std::jthread heartbeat([&session, device, signals, t] {
    backup_command_session(session.context(), *device,
                           [&](int v) { signals->set([&] { signals->session = v; }); }, t.heartbeat);
  });
  // Before the threads are joined (members end in reverse order), every way
  // out stops what they wait on.
  AtExit stop_threads{[&] {
    session.cancel();
    op.cancel();
  }};

  auto stop = [&](std::string_view key) {
    session.cancel();
    op.cancel();
    service.end_backup_operation(op_id);
    if (!device_still_attached(*device, t.presence)) key = messages::kDeviceDisconnected;
    return core::message_failure(key);
  };

  Result<void> end;
  {
    const auto start_deadline = Clock::now() + t.start_limit;
    std::optional<Clock::time_point> grace;
    std::unique_lock lock(signals->mu);
    std::optional<std::string_view> stopped;
    for (;;) {
      if (signals->end || signals->progressed) {
        session.cancel();
        signals->cv.wait(lock, [&] { return signals->end.has_value(); });
        end = std::move(*signals->end);
        break;
      }
      if (signals->session) {
        int v = *std::exchange(signals->session, std::nullopt);
        if (v == kSessionLost) {
          stopped = messages::kSessionLost;
          break;
        }
        grace = Clock::now() + t.session_grace;
        continue;
      }
      auto now = Clock::now();
      if (now >= start_deadline) {
        stopped = messages::kStartTimeout;
        break;
      }
      if (grace && now >= *grace) {
        stopped = messages::kSessionNotEstablished;
        break;
      }
      signals->cv.wait_until(lock, grace ? std::min(start_deadline, *grace) : start_deadline);
    }
    lock.unlock();
    if (stopped) return stop(*stopped);
  }

  if ((!end && end.error().is(kErrBackupCanceled)) || ctx.cancelled()) return backup_error_result(Error(kErrBackupCanceled));
  if (!end) return backup_error_result(end.error());
  // A device may end with success having sent nothing: only a whole record is published.
  if (!received_whole_record(tree)) {
    log::warn("backup: the device ended without a whole record", {{"folder", tree.string()}});
    return core::message_failure(messages::kBackupIncomplete);
  }

  if (::rename(tree.c_str(), record.c_str()) != 0)
    return core::error_result(sys_error("backup: move " + tree.string() + " to " + record.string(), errno));
  record_made = true;
  std::vector<BackupSelectionItem> stored = finalize_record_selection(record, selection);
  if (auto w = write_selection_file(record, stored); !w) return core::error_result(w.error());
  if (!category_keys.empty())
    if (auto w = write_categories_file(record, category_keys); !w) return core::error_result(w.error());
  RecordMeta meta{std::string(partial ? record_files::kTypePartial : record_files::kTypeFull), category_keys};
  if (auto w = write_record_meta(record, meta); !w) return core::error_result(w.error());
  std::error_code ec;
  fs::remove(work, ec);  // empty now; a leftover is harmless
  done = true;
  nlohmann::ordered_json data;
  data["RecordPath"] = record.string();
  return core::ok(std::move(data));
}

}  // namespace tobrin::services::device_backup
