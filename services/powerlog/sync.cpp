/*
 * Brings a device's archives from its crash-report share into the local store folder and refreshes
 * the catalogue. run_sync lists what already lies in the share, triggers the mover, waits, lists
 * again, groups the paths by date and gives the groups to install_dates, whose workers share one
 * Downloader and its single connection. The first listing has to come before the mover, because
 * its paths are the candidates for removal from the share at the end. Syncs of one device are kept
 * apart by a mutex per udid, while the flight map lets callers that arrive during a run wait for
 * its result.
 */
#include "services/powerlog/sync.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/closing.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/parallel.h"
#include "core/data_folders.h"
#include "device/services/afc_packet.h"
#include "device/services/afc_words.h"
#include "device/services/crash_report_mover.h"
#include "device/services/path_match.h"
#include "services/devices/afc_shares.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/gunzip.h"
#include "services/powerlog/installed_names.h"
#include "services/powerlog/store_lock.h"

namespace tobrin::services::powerlog {

namespace fs = std::filesystem;
namespace afc = device::services::afc;
using device::services::AfcClient;

namespace {

constexpr std::string_view kGzipSuffix = ".gz";
constexpr std::size_t kInstallThreads = 4;

std::mutex g_timing_mu;
// Empty means the defaults of SyncTiming: 5 s to settle and 30 s for the mover.
std::optional<SyncTiming> g_timing;

// Hands out a copy made under the mutex. run_sync asks once, so a later change does not reach a
// run that is past that point.
SyncTiming timing() {
  std::lock_guard lock(g_timing_mu);
  return g_timing.value_or(SyncTiming{});
}

// Refusals and vanished entries end nothing: the entry is passed over.
bool passable(const Error& e) {
  // An end of stream counts as well. Any other error is handed on by the listing and the download,
  // and ends the sync.
  return afc::has_status(e, afc::status::kObjectNotFound) || afc::has_status(e, afc::status::kPermissionDenied) ||
         is_end_of_stream_error(e);
}

std::string join_device(const std::string& dir, std::string_view name) {
  // The root is listed as ".", so its entries keep bare names: "." and "Logs" give "Logs", then
  // "Logs" and "a.PLSQL" give "Logs/a.PLSQL".
  return dir == "." ? std::string(name) : dir + "/" + std::string(name);
}

// The last element, usable as a local file name.
std::optional<std::string> local_name(std::string_view device_path) {
  std::string name = device::services::afc_entry_name(device_path);
  // The name comes from the device and is appended to the store folder, so dot names, separators
  // and NUL, which could lead the path elsewhere or cut it short, are refused.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

// The archive's name without ".gz" and ".PLSQL", split into fields; nullopt for other names.
std::optional<std::vector<std::string_view>> archive_fields(std::string_view name) {
  // One ".gz" comes off at most: a name ending in ".PLSQL.gz.gz" still ends in ".gz" afterwards
  // and fails the next check.
  if (name.ends_with(kGzipSuffix)) name.remove_suffix(kGzipSuffix.size());
  if (!name.ends_with(kDatabaseExtension)) return std::nullopt;
  name.remove_suffix(kDatabaseExtension.size());
  // The fields are views into the caller's text, so that string must outlive the result; both
  // callers keep it in a local.
  auto fields = split_fields(name);
  if (fields.size() < 3 || fields[0] != kArchivePrefix || !is_date_text(fields[1])) return std::nullopt;
  return fields;
}

using Paths = std::vector<std::string>;

// Dials a connection of its own for the one walk, so repeated listings do not share a connection.
Result<Paths> list_once(const devices::DeviceAccess& access, const Context& ctx, const device::Device& d,
                        std::string_view pattern) {
  auto client = TRY(access.dial_crash_report_afc(ctx, d));
  Closing closing{client};
  return list_powerlog_archives(ctx, *client, ".", pattern);
}

Result<Paths> list_union(const devices::DeviceAccess& access, const Context& ctx, const device::Device& d,
                         std::string_view pattern, int passes) {
  // A path seen in any pass counts, repeats collapse and the result is sorted. An error in one
  // pass discards what the passes before it found.
  std::set<std::string> all;
  for (int i = 0; i < std::max(passes, 1); ++i) {
    for (auto& p : TRY(list_once(access, ctx, d, pattern))) all.insert(std::move(p));
  }
  return Paths(all.begin(), all.end());
}

// "*.PLSQL" then "*.gz", the second appended.
template <class List>
Result<Paths> list_both(List list) {
  // A name ending in ".PLSQL.gz" matches only the second pattern, so no path comes twice. The
  // order also matters later: of two untimed archives with the same unpacked name, the gzip one is
  // installed last and its file remains.
  Paths out = TRY(list(std::string_view("*.PLSQL")));
  Paths gz = TRY(list(std::string_view("*.gz")));
  out.insert(out.end(), std::make_move_iterator(gz.begin()), std::make_move_iterator(gz.end()));
  return out;
}

core::ApiResult logged(std::string_view what, const Error& e) {
  log::error(what, {{"error", e.text()}});
  return core::error_result(e);
}

// When both flags are false the archive was passed over and nothing is known of its contents. Only
// `damaged` lets install_date record it as unusable, which in turn allows its removal from the
// share.
struct Pulled {
  fs::path working;
  fs::path final_path;
  bool ok = false;
  bool damaged = false;  // downloaded, but no archive could be unpacked from it
};

// One sync's downloads: the open copy connection and the device folder. The
// connection serves one archive at a time (read whole, then written as the
// working file); unpacking and checking run outside it, so several dates can
// be installed side by side.
class Downloader {
 public:
  // The context and the client are held by reference and must outlive the Downloader.
  Downloader(const Context& ctx, AfcClient& afc, fs::path folder) : ctx_(ctx), afc_(afc), folder_(std::move(folder)) {}

  // An error comes only from fetch and ends the sync; an unusable name or a failed unpacking gives
  // a Pulled with ok false, and the next archive gets its turn.
  Result<Pulled> pull(const std::string& device_path) {
    auto name = local_name(device_path);
    if (!name) {
      log::warn("powerlog: archive name unusable as a file name", {{"file", device_path}});
      return Pulled{};
    }
    fs::path download = folder_ / (*name + std::string(kPartSuffix));
    if (!TRY(fetch(device_path, download))) return Pulled{};
    // An archive without ".gz" needs no unpacking, so the download itself is the working file.
    if (!device_path.ends_with(kGzipSuffix)) return Pulled{download, folder_ / *name, true};
    // For "a.PLSQL.gz" the download is "a.PLSQL.gz" plus kPartSuffix, the working file "a.PLSQL"
    // plus kPartSuffix and the final name "a.PLSQL". The two part names differ, so unpacking does
    // not write over its own input.
    fs::path final_path = folder_ / name->substr(0, name->size() - kGzipSuffix.size());
    fs::path working = final_path.string() + std::string(kPartSuffix);
    auto unpacked = gunzip_file(download, working);
    std::error_code ignored;
    fs::remove(download, ignored);
    if (!unpacked) {
      log::warn("powerlog: archive could not be unpacked", {{"file", device_path}, {"error", unpacked.error().text()}});
      fs::remove(working, ignored);
      return Pulled{.damaged = true};
    }
    return Pulled{working, final_path, true};
  }

 private:
  // The archive read whole over the connection and written to `download`; false when it is passed over.
  Result<bool> fetch(const std::string& device_path, const fs::path& download) {
    // Held through the local write too. `bytes` is declared later and so is freed before the lock
    // is released, which keeps a second worker from loading its archive while this one is still in
    // memory.
    std::lock_guard lock(afc_mu_);
    auto info = afc_.stat(ctx_, device_path);
    // The bound itself is excluded: 1073741823 bytes is the largest size read, and 1073741824 is
    // passed over.
    if (info && info->size >= kArchiveSizeCap) {
      log::warn("powerlog: archive too large to read", {{"file", device_path}, {"count", std::to_string(info->size)}});
      return false;
    }
    // A failed stat takes the place of the read's result, so the check below handles both errors
    // alike.
    auto bytes = info ? afc_.read_all(ctx_, device_path, static_cast<std::size_t>(kArchiveSizeCap))
                      : Result<Bytes>(fail(std::move(info).error()));
    if (!bytes) {
      if (passable(bytes.error())) {
        log::warn("powerlog: archive unreadable", {{"file", device_path}, {"error", bytes.error().text()}});
        return false;
      }
      log::error("powerlog: archive read failed", {{"error", bytes.error().text()}});
      return fail(std::move(bytes).error());
    }
    if (bytes->empty()) {
      log::warn("powerlog: archive empty", {{"file", device_path}});
      return false;
    }
    // A failed local write ends the sync, unlike an archive the device refuses; the partial file
    // is removed first.
    if (auto w = write_download(download, *bytes); !w) {
      std::error_code ignored;
      fs::remove(download, ignored);
      log::error("powerlog: archive could not be written", {{"error", w.error().text()}});
      return fail(std::move(w).error());
    }
    return true;
  }

  static Result<void> write_download(const fs::path& path, const Bytes& bytes) {
    // O_TRUNC drops what an older download left under this name, and O_NOFOLLOW makes the open
    // fail if the last element is a symbolic link.
    File f = TRY(File::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644));
    TRY(f.write_all(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    // The result of the close is returned, so an error reported only then still counts as a failed
    // write.
    return f.close();
  }

  const Context& ctx_;
  AfcClient& afc_;
  fs::path folder_;
  std::mutex afc_mu_;  // one request at a time on the connection; one archive in memory
};

// Filled by the install workers side by side, hence the mutex. clear_settled_archives reads the
// set without it, after install_dates has returned.
struct InstallOutcome {
  std::mutex mu;
  std::set<std::string> unusable;  // device paths whose database proved unusable
  void add_unusable(const std::string& path) {
    std::lock_guard lock(mu);
    unusable.insert(path);
  }
};

// The date's untimed archives, else its newest timed one. An error ends the sync.
Result<void> install_date(Downloader& dl, const std::string& date, const ArchiveGroup& group, InstallOutcome& out) {
  bool installed = false;
  // True only when install_powerlog_file succeeded. False sends the caller on to the next archive,
  // and an error from pull leaves through TRY.
  auto take = [&](const std::string& path, bool newest) -> Result<bool> {
    Pulled p = TRY(dl.pull(path));
    // Has to stand before the ok check, because a damaged archive has ok false too and would
    // return unrecorded.
    if (p.damaged) out.add_unusable(path);
    if (!p.ok) return false;
    std::string file = device::services::afc_entry_name(path);
    if (!is_usable_powerlog_db(p.working)) {
      log::info("powerlog: archive holds no usable database", {{"date", date}, {"file", file}});
      std::error_code ignored;
      fs::remove(p.working, ignored);
      out.add_unusable(path);
      return false;
    }
    // A failed install is not recorded as unusable: the database passed its check, so the share's
    // copy stays unless the date has a store file by other means.
    if (install_powerlog_file(p.working, p.final_path)) return true;
    if (newest) log::info("powerlog: newest archive not installed", {{"date", date}, {"file", file}});
    return false;
  };
  // A success does not end the loop; each untimed archive of the date is tried, in listing order.
  for (const auto& path : group.plain) {
    if (TRY(take(path, false))) installed = true;
  }
  if (!installed && !group.newest_path.empty()) (void)TRY(take(group.newest_path, true));
  return {};
}

// Every date installed, up to four side by side; after a failure no further
// date starts, and the earliest date's failure is the answer.
Result<void> install_dates(Downloader& dl, const std::map<std::string, ArchiveGroup>& groups, InstallOutcome& out) {
  // Pointers into the map give the workers access by index without copying the groups; the map
  // must stay unchanged during the call.
  std::vector<const std::pair<const std::string, ArchiveGroup>*> dates;
  for (const auto& g : groups) dates.push_back(&g);
  // One slot per date lets the workers write without a lock. The slots follow the map's date
  // order, so with failures at 1 and 3 the one at 1 is returned.
  std::vector<std::optional<Error>> failures(dates.size());
  std::atomic<bool> failed{false};
  for_each_index(dates.size(), kInstallThreads, [&](std::size_t i) {
    // Dates already under way run to their end; only those not yet begun are dropped.
    if (failed) return;
    if (auto r = install_date(dl, dates[i]->first, dates[i]->second, out); !r) {
      failures[i] = std::move(r).error();
      failed = true;
    }
  });
  for (auto& f : failures) {
    if (f) return fail(std::move(*f));
  }
  return {};
}

// Archives that lay in the share before the mover ran are removed once their
// date has a store file (or they proved unusable); the share may hold their only copy.
void clear_settled_archives(const Context& ctx, AfcClient& afc, const fs::path& folder, const Paths& earlier,
                            const InstallOutcome& outcome) {
  // Read after the prune, so a date counts only while it still has a file. If the folder cannot be
  // listed the set stays empty, and only unusable archives are removed.
  std::set<std::string> stored_dates;
  if (auto records = list_powerlog_records(folder)) {
    for (const auto& r : *records) stored_dates.insert(r.date_text);
  }
  for (const auto& path : earlier) {
    auto date = archive_date(path);
    bool settled = (date && stored_dates.contains(*date)) || outcome.unusable.contains(path);
    if (!settled) continue;
    // A failed removal is logged and the loop goes on; it does not change the sync's result.
    auto r = afc.remove(ctx, path);
    if (r) continue;
    if (afc::has_status(r.error(), afc::status::kObjectNotFound) ||
        afc::has_status(r.error(), afc::status::kPermissionDenied)) {
      log::warn("powerlog: old archive already gone or refused", {{"file", path}, {"error", r.error().text()}});
    } else {
      log::warn("powerlog: old archive could not be removed", {{"file", path}, {"error", r.error().text()}});
    }
  }
}

// Keeps two syncs of one device folder apart (the flight and MergeDB).
std::mutex& folder_mutex(const std::string& udid) {
  // Entries are added and not erased, which keeps the returned reference valid after `mu` is
  // released.
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> by_udid;
  std::lock_guard lock(mu);
  auto& m = by_udid[udid];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The caller must hold folder_mutex(udid): the clearing of part files at the start would otherwise
// delete the downloads of another run in the same folder.
core::ApiResult run_sync(const devices::DeviceAccess& access, const std::string& udid) {
  fs::path folder = fs::path(core::powerlog_dir()) / udid;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  remove_leftover_part_files(folder);

  Context ctx;
  auto device = access.current_device(ctx);
  if (!device) return core::error_result(device.error());
  const device::Device& d = **device;
  // The selection may have changed since the caller took `udid`; going on would put one device's
  // archives into another's folder.
  if (d.udid != udid) return core::error_result(Error(std::string(kErrSyncDeviceChanged)));
  const std::string& type = d.properties.connection_type;
  // An empty connection type is let through; only a stated type other than "USB" is refused.
  if (!type.empty() && type != "USB") {
    log::warn("powerlog: sync needs USB", {{"connection", type}});
    return core::error_result(Error(std::string(kErrSyncUsbRequired)));
  }
  log::info("powerlog: sync starts", {{"target", udid}});

  // Three passes are joined. An archive missed in all of them is merely not removed at the end, as
  // the final listing decides what is installed.
  auto earlier = list_both([&](std::string_view p) { return list_union(access, ctx, d, p, 3); });
  if (!earlier) return logged("powerlog: listing the share failed", earlier.error());

  SyncTiming t = timing();
  // The limit sits on a fresh Context, so it bounds the mover alone and not the listings and
  // downloads made with `ctx`.
  if (auto r = device::services::trigger_crash_report_mover(Context().with_timeout(t.mover_limit), &d); !r)
    return logged("powerlog: the crash-report mover failed", r.error());

  log::info("powerlog: waiting for the moved archives to settle");
  std::this_thread::sleep_for(t.settle);
  // Results and errors of these two passes are dropped; only the listing after the loop can fail
  // the sync.
  for (int pass = 0; pass < 2; ++pass) {
    (void)list_both([&](std::string_view p) { return list_once(access, ctx, d, p); });
    log::info("powerlog: settling listing done", {{"count", std::to_string(pass + 1)}});
  }

  auto final_list = list_both([&](std::string_view p) { return list_once(access, ctx, d, p); });
  if (!final_list) return logged("powerlog: final listing failed", final_list.error());
  auto groups = group_archives(*final_list);

  fs::create_directories(folder, ignored);
  auto client = access.dial_crash_report_afc(ctx, d);
  if (!client) return logged("powerlog: opening the copy service failed", client.error());
  Closing closing{*client};
  Downloader dl(ctx, **client, folder);
  InstallOutcome outcome;
  // Returning here skips the sweep, the prune, the catalogue and the removals: dates already
  // installed stay, and so does everything in the share. fetch has logged the error.
  if (auto r = install_dates(dl, groups, outcome); !r) return core::error_result(r.error());

  Result<void> pruned;
  {
    // Waits for open queries to end. All three steps run under one hold, so no query reads between
    // them, and the catalogue comes last because it must reflect what the sweep and the prune
    // left.
    std::unique_lock<StoreLock> hold(store_lock());
    sweep_invalid_powerlog_files(folder);
    pruned = prune_powerlog_files(folder, t.prune);
    refresh_catalogue(folder);
  }
  // A failed prune is only logged, and the sync still counts as done.
  if (!pruned) log::warn("powerlog: prune failed", {{"error", pruned.error().text()}});
  clear_settled_archives(ctx, **client, folder, *earlier, outcome);
  log::info("powerlog: sync done", {{"target", udid}});
  return core::ok();
}

// `mu` guards `done` and `result`. The result starts as an error, so waiters get an answer even
// when the run ends by an exception.
struct Flight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  core::ApiResult result = core::error_result(Error(std::string(kErrSyncNoResult)));
};

// `mu` guards the map alone. The shared pointers keep a Flight alive for its waiters after the
// entry has been erased.
struct Flights {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Flight>> by_udid;
};

Flights& flights() {
  static Flights f;
  return f;
}

}  // namespace

void set_sync_timing_ForTesting(std::optional<SyncTiming> t) {
  std::lock_guard lock(g_timing_mu);
  g_timing = std::move(t);
}

bool is_end_of_stream_error(const Error& e) {
  return e.has_kind(ErrorKind::kEndOfStream) || e.has_kind(ErrorKind::kUnexpectedEnd);
}

std::optional<std::string> archive_date(std::string_view device_path) {
  std::string name = device::services::afc_entry_name(device_path);
  auto fields = archive_fields(name);
  if (!fields) return std::nullopt;
  return std::string((*fields)[1]);
}

std::map<std::string, ArchiveGroup> group_archives(const std::vector<std::string>& device_paths) {
  std::map<std::string, ArchiveGroup> groups;
  for (const auto& path : device_paths) {
    std::string name = device::services::afc_entry_name(path);
    auto fields = archive_fields(name);
    if (!fields) continue;
    ArchiveGroup& g = groups[std::string((*fields)[1])];
    // "powerlog_2024-05-02_08-00" has only three fields, so its "08-00" is not taken as a time and
    // the archive counts as untimed.
    if (fields->size() >= 4 && is_time_text((*fields)[2])) {
      // Compared as text, which orders two-digit times rightly: "23-05" is greater than "09-41".
      // The empty start value loses to any time, and of equal times the first listed stays.
      if ((*fields)[2] > g.newest_time) {
        g.newest_time = std::string((*fields)[2]);
        g.newest_path = path;
      }
    } else {
      g.plain.push_back(path);
    }
  }
  return groups;
}

Result<std::vector<std::string>> list_powerlog_archives(const Context& ctx, AfcClient& afc, const std::string& dir,
                                                        std::string_view pattern) {
  auto names = afc.list(ctx, dir);
  if (!names) {
    // A refused or vanished folder gives an empty list, so the walk goes on with its siblings.
    if (passable(names.error())) return Paths{};
    return fail(std::move(names).error());
  }
  Paths paths;
  for (const auto& entry : *names) paths.push_back(join_device(dir, entry));
  // The lookups go out together; their answers are taken in listing order.
  auto infos = TRY(afc.stat_all(ctx, paths));
  Paths out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string& path = paths[i];
    auto& info = infos[i];
    if (!info) {
      if (!passable(info.error())) return fail(std::move(info).error());
      log::warn("powerlog: share entry skipped", {{"file", path}, {"error", info.error().text()}});
      continue;
    }
    // Asked before the directory test, so a hidden entry is not descended into either.
    if (devices::skip_crash_list_entry(*info)) {
      log::warn("powerlog: share entry hidden", {{"file", path}, {"target", info->link_target}});
      continue;
    }
    if (info->is_dir()) {
      auto inner = TRY(list_powerlog_archives(ctx, afc, path, pattern));
      out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
      continue;
    }
    auto match = device::services::path_match(pattern, device::services::afc_entry_name(path));
    // A pattern error counts as no match.
    if (match && *match) out.push_back(std::move(path));
  }
  return out;
}

// A second caller for the same udid waits here and then makes a full run of its own, unlike in
// sync_powerlogs_single_flight.
core::ApiResult sync_powerlogs_for_device(const devices::DeviceAccess& access, const std::string& udid) {
  std::lock_guard lock(folder_mutex(udid));
  return run_sync(access, udid);
}

core::ApiResult sync_powerlogs_and_check(const devices::DeviceAccess& access, const std::string& udid) {
  reset_user_app_name_cache();
  core::ApiResult r = sync_powerlogs_for_device(access, udid);
  if (r.Status != core::kStatusOk) return r;
  fs::path folder = fs::path(core::powerlog_dir()) / udid;
  std::error_code ec;
  std::vector<fs::path> names;
  // A read error ends the walk quietly, and the names gathered so far are still checked.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    std::error_code dir_ec;
    if (fs::is_directory(p, dir_ec) || p.extension() != kDatabaseExtension) continue;
    // One usable file is enough, and it may stem from an earlier sync: a run that brought nothing
    // new still succeeds then.
    if (is_usable_powerlog_db(p)) return r;
  }
  return core::error_result(Error(std::string(kErrSyncNoData)));
}

core::ApiResult sync_powerlogs_single_flight(const devices::DeviceAccess& access, const std::string& udid) {
  Flights& all = flights();
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(all.mu);
    // Insertion under the lock picks the leader: the caller whose insert succeeds runs the sync,
    // and others find its entry and wait.
    auto [it, inserted] = all.by_udid.try_emplace(udid, nullptr);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = inserted;
  }
  if (!leader) {
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->done; });
    return flight->result;
  }
  // The entry leaves and the waiters wake on every way out, exceptions included.
  struct Land {
    Flights& all;
    const std::string& udid;
    Flight& flight;
    ~Land() {
      {
        // The entry goes before `done` is set, so a caller arriving after that starts a new run
        // instead of joining a finished one.
        std::lock_guard lock(all.mu);
        all.by_udid.erase(udid);
      }
      std::lock_guard lock(flight.mu);
      flight.done = true;
      flight.cv.notify_all();
    }
  };
  Land land{all, udid, *flight};
  core::ApiResult run = sync_powerlogs_and_check(access, udid);
  // Declared after `land` and so released before it. Land's destructor takes the same mutex and
  // would deadlock in the other order.
  std::lock_guard lock(flight->mu);
  flight->result = std::move(run);
  return flight->result;
}

}  // namespace tobrin::services::powerlog
