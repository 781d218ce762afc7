/*
 * Turns the user's backup selection into the forms a partial backup needs: category ids, a
 * description for the device, an upload filter and the list that goes with the finished record.
 * parse_system_data_id splits the items into system data, handled by category, and apps, handled
 * by bundle id. Where the device or the manifest database cannot be read, the helpers that query
 * them give a weaker answer instead of an error: no folder name, the apps found so far, or still
 * attached.
 */
#include "services/device_backup/selection.h"

#include <chrono>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"
#include "base/strings.h"
#include "plist/plist.h"
#include "services/backup/categories.h"
#include "device/usbmux.h"
#include "unback/format/domains.h"
#include "unback/format/manifest_db.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;

namespace fs = std::filesystem;
using unback::format::parse_system_data_id;

namespace {

// The partial-backup description the device reads.
constexpr std::string_view kPartialPlistName = "PartialBackup.plist";
constexpr std::string_view kKeyDeviceName = "DeviceName";
constexpr std::string_view kKeyProductVersion = "ProductVersion";
constexpr std::string_view kKeySerialNumber = "SerialNumber";
constexpr std::string_view kKeyUniqueDeviceId = "UniqueDeviceID";  // upper-cased
constexpr std::string_view kKeyBundleIds = "BundleIDs";
constexpr std::string_view kKeyData = "Data";
constexpr std::string_view kKeyGuid = "GUID";

// The raw record's group containers: container id -> path.
constexpr std::string_view kGroupContainersKey = "GroupContainers";

// Only a path part of exactly this length is taken as a container id.
constexpr std::size_t kContainerPartLength = 36;
// A last path part of 9 characters is dropped, one of 10 is kept.
constexpr std::size_t kMinContainerNameLength = 10;

using IdSet = std::set<std::string, std::less<>>;

// The list keeps the order of first appearance; the set only tells whether a string is already in
// it.
void add_once(std::vector<std::string>& list, IdSet& seen, std::string_view s) {
  if (seen.emplace(s).second) list.emplace_back(s);
}

}  // namespace

std::vector<std::string> collect_selected_categories(const std::vector<BackupSelectionItem>& selection) {
  std::vector<std::string> out;
  IdSet seen;
  for (const auto& item : selection) {
    auto id = parse_system_data_id(item.BundleId);
    // A category that the table does not know is dropped without an error.
    if (!id.is_system_data || categories::find(id.category) == nullptr) continue;
    add_once(out, seen, id.category);
  }
  return out;
}

// Leaves out system data, so a selection made only of categories gives an empty bundle id list.
// Failing to create the directory, encode the list or write the file is returned as an error.
Result<void> write_partial_backup_plist(const fs::path& staging, const std::vector<BackupSelectionItem>& selection,
                                        const device::Device& device) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail("partial backup: create " + staging.string() + ": " + ec.message(), ErrorKind::kIo);
  std::vector<std::string> ids;
  IdSet seen;
  for (const auto& item : selection) {
    std::string_view id = trim(item.BundleId);
    if (id.empty() || parse_system_data_id(id).is_system_data) continue;
    add_once(ids, seen, id);
  }
  plist::Array bundle_ids;
  for (auto& id : ids) bundle_ids.items.push_back(plist::make_string(std::move(id)));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  char guid[32];
  // The id is the current time in nanoseconds as upper-case hex, so 255 would give FF. A 64-bit
  // value needs at most 16 digits, well within the buffer.
  std::snprintf(guid, sizeof guid, "%llX", static_cast<unsigned long long>(ns.count()));
  plist::Dictionary d;
  d.add(std::string(kKeyDeviceName), plist::make_string(device.properties.name));
  d.add(std::string(kKeyProductVersion), plist::make_string(device.properties.product_version));
  d.add(std::string(kKeySerialNumber), plist::make_string(device.properties.serial_number));
  d.add(std::string(kKeyUniqueDeviceId), plist::make_string(ascii_upper(device.udid)));
  d.add(std::string(kKeyBundleIds), plist::Value(std::move(bundle_ids)));
  d.add(std::string(kKeyData), plist::Value(plist::Dictionary{}));
  d.add(std::string(kKeyGuid), plist::make_string(guid));
  auto bytes = plist::encode(plist::Value(std::move(d)), plist::EncodeOptions{plist::Format::kBinary});
  if (!bytes) return fail_wrap("partial backup: encode the description", std::move(bytes).error());
  return write_file_atomic(staging / kPartialPlistName, ByteView(*bytes), AtomicWriteMode{0666, true});
}

// Adds the installed apps whose id extends a selected one by a dot: com.a.app brings in
// com.a.app.widget but not com.a.apple. The original items stay first and unchanged.
std::vector<BackupSelectionItem> complete_selection(const std::vector<BackupSelectionItem>& selection,
                                                    const std::vector<device::services::AppRecord>& apps) {
  if (selection.empty() || apps.empty()) return selection;
  std::vector<BackupSelectionItem> out = selection;
  IdSet seen;
  // Holds only what the user selected. Added apps need no entry, because anything below them also
  // begins with the original prefix.
  std::vector<std::string> prefixes;
  for (const auto& item : selection) {
    std::string_view id = trim(item.BundleId);
    if (id.empty()) continue;
    seen.emplace(id);
    prefixes.emplace_back(id);
  }
  for (const auto& app : apps) {
    std::string_view id = trim(app.bundle_id);
    if (id.empty() || seen.contains(id)) continue;
    for (const auto& p : prefixes) {
      // The strict size test comes first, so the index p.size() always lies inside id.
      if (id.size() > p.size() && id.starts_with(p) && id[p.size()] == '.') {
        out.push_back({std::string(id), app.container});
        // Keeps an app that is listed twice from being added twice.
        seen.emplace(id);
        break;
      }
    }
  }
  return out;
}

// Returns the last part of a path: "/data/ABCDEFGHIJ/" gives ABCDEFGHIJ, while "/data/short" and
// "/" give an empty string.
std::string container_folder_name(std::string_view path) {
  std::string_view v = strip_trailing(trim(path), '/');
  if (v.empty()) return {};
  if (auto slash = v.rfind('/'); slash != std::string_view::npos) v = v.substr(slash + 1);
  if (v.size() < kMinContainerNameLength) return {};
  return std::string(v);
}

// Finds the folder name of an app's group container. An exact key wins over one that merely
// contains the fragment; a failed lookup, missing groups or no match gives an empty string.
std::string lookup_category_app_container(const Context& ctx, device::services::InstallationProxyClient& client,
                                          std::string_view bundle_id, std::string_view key,
                                          std::string_view fragment) {
  auto app = client.lookup(ctx, bundle_id);
  if (!app) {
    log::warn("partial backup: cannot look up a category's app",
              {{"bundle_id", std::string(bundle_id)}, {"error", app.error().text()}});
    return {};
  }
  const plist::Value* groups = app->raw.find(kGroupContainersKey);
  if (groups == nullptr || !groups->is<plist::Dictionary>()) return {};
  const auto& d = groups->as<plist::Dictionary>();
  auto text_at = [&](std::size_t i) -> std::string_view {
    const auto& v = d.entries[i].value;
    // A value that is not a string reads as empty, so the search moves on to the next entry.
    return v.is<plist::String>() ? std::string_view(v.as<plist::String>().value) : std::string_view();
  };
  std::string_view chosen;
  for (std::size_t i = 0; i < d.size() && chosen.empty(); ++i)
    if (d.entries[i].key == key) chosen = text_at(i);
  for (std::size_t i = 0; i < d.size() && chosen.empty(); ++i)
    if (d.entries[i].key.view().find(fragment) != std::string_view::npos) chosen = text_at(i);
  // chosen points into the app record, so the name is copied out before that record goes away.
  return container_folder_name(chosen);
}

// entries collects what to match, while applies tells whether the selection gave something to
// filter by. An app with a bundle id but no container part of the right length adds its id and
// leaves applies as it was.
UploadFilter build_upload_filter(const std::vector<BackupSelectionItem>& selection) {
  UploadFilter f;
  IdSet seen;
  auto add = [&](std::string_view s) {
    if (!s.empty()) add_once(f.entries, seen, s);
  };
  for (const auto& item : selection) {
    auto id = parse_system_data_id(item.BundleId);
    if (id.is_system_data) {
      if (const auto* c = categories::find(id.category)) {
        // A category with an empty filter adds nothing and does not switch the filter on.
        for (auto entry : c->filter) {
          f.applies = true;
          add(entry);
        }
      }
      continue;
    }
    add(trim(item.BundleId));
    for (std::string_view part : split(item.Container, '/')) {
      if (part.size() != kContainerPartLength) continue;
      f.applies = true;
      add(part);
    }
  }
  return f;
}

// Keeps the selected apps, drops system data and adds the ids that the record's own file domains
// show for those apps. An empty record path or selection returns the selection untouched, system
// data included.
std::vector<BackupSelectionItem> finalize_record_selection(const fs::path& record,
                                                           const std::vector<BackupSelectionItem>& selection) {
  if (record.empty() || selection.empty()) return selection;
  std::vector<BackupSelectionItem> out;
  IdSet kept;
  for (const auto& item : selection) {
    std::string_view id = trim(item.BundleId);
    if (id.empty() || parse_system_data_id(id).is_system_data) continue;
    out.push_back(item);
    kept.emplace(id);
  }
  // Kept apart from kept, which must stay the user's choice: ids found below would otherwise widen
  // the test for later domains.
  IdSet seen = kept;
  auto db = unback::format::open_manifest_db(record);
  if (!db) return out;
  auto rows = db->prepare("SELECT DISTINCT domain FROM Files");
  if (!rows) return out;
  for (;;) {
    auto more = rows->step();
    // A failing step ends the loop just as the last row does, and the ids found so far are
    // returned.
    if (!more || !*more) break;
    std::string domain = rows->column_text(0);
    if (!unback::format::domain_of_kept_apps(domain, kept)) continue;
    std::string id = unback::format::bundle_id_from_domain(domain);
    if (id.empty() || seen.contains(id)) continue;
    seen.insert(id);
    // The domain gives only an id, so the container stays empty.
    out.push_back({std::move(id), ""});
  }
  return out;
}

// Answers false only when a listing succeeded and lacks the device. Every listing must show it:
// with three, seen, seen, missing gives false. A failed connection or listing proves nothing and
// counts as attached.
bool device_still_attached(const device::Device& device, const PresenceTiming& timing) {
  for (int i = 0; i < timing.listings; ++i) {
    if (i > 0) std::this_thread::sleep_for(timing.pause);
    auto stream = device::connect_usbmux("");
    if (!stream) return true;
    device::UsbmuxConn mux(std::move(*stream));
    // Each listing gets its own full limit, not a share of one total.
    mux.set_deadline(Clock::now() + timing.limit);
    auto list = mux.list_devices();
    if (!list) return true;
    bool found = false;
    // usbmux gives a device a new id each time it is attached, so one that was unplugged and came
    // back counts as gone.
    for (const auto& e : *list) found = found || e.device_id == device.device_id;
    if (!found) return false;
  }
  return true;
}

}  // namespace tobrin::services::device_backup
