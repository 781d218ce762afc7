/*
 * Stores each distinct icon image once on disk and tracks, per device, which image an app had at
 * which version. store_icons and touch_icon_index write the entries, the lookup functions weigh
 * them against versions given to remember_app_versions, and icon_http_answer turns a URL built by
 * icon_url back into file bytes. A device's index is read from disk on first use and then answered
 * from the shared State, so outside edits to its JSON go unnoticed while it stays loaded. Versions
 * live in memory only: remember_app_versions has to come before storing or touching, or the
 * entries get an empty version.
 */
#include "services/apps/icon_cache.h"

#include "base/file_util.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/strings.h"
#include "core/data_folders.h"
#include "base/log.h"

namespace tobrin::services::apps {

namespace fs = std::filesystem;

namespace {

// An empty f is a record in its own right, "the device has no icon", and differs from having no
// entry. v is the version remembered when the entry was written, and ts the State clock's seconds
// at that moment.
struct Entry {
  std::string f, v;
  std::int64_t ts = 0;
};
using Index = std::map<std::string, Entry>;

// mu guards every other field, the clock included. versions outlives a change of data folder,
// because it describes the devices and not the stored files.
struct State {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> versions;  // udid -> lower id -> version
  std::map<std::string, Index> indexes;                                 // udid -> index (read so far)
  std::string folder;                                                   // the folder the indexes belong to
  bool all_loaded = false;                                              // every index of the folder read
  std::function<std::int64_t()> now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
};
State& st() {
  static State s;
  return s;
}

// One path element: with '/' refused, "../evil" cannot climb out of the folder. The cast to
// unsigned char matters because isalnum is undefined for negative values.
bool safe_name(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; });
}

// The final !ec is needed: on an error file_size returns the largest possible value, which would
// pass the "> 0" test.
bool file_non_empty(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Temp file beside the target, then rename: never a half-written file.
bool write_atomically(const std::string& path, ByteView bytes, fs::perms perms) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The random number keeps two threads that write the same icon outside the lock from sharing a
  // temporary file.
  std::string tmp = path + "." + std::to_string(std::random_device{}()) + ".tmp";
  {
    // The inner block closes the file before it is renamed. A failed open needs no check of its
    // own, as it leaves the stream in a failed state that the flush test reports.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  // Set before the rename, so the final name never shows up with default permissions. The rename
  // resets ec, so its outcome alone decides the return value.
  fs::permissions(tmp, perms, ec);
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// The remembered version of an app (lower-cased id), "" when none.
std::string version_of(const std::map<std::string, std::string>& versions, const std::string& key) {
  auto it = versions.find(key);
  return it == versions.end() ? std::string() : it->second;
}

std::string index_path(const std::string& udid) { return icon_cache_dir() + "/devices/" + udid + ".json"; }

// Caller holds the lock. Another data folder drops every index read so far.
void set_up_folder() {
  State& s = st();
  if (s.folder != icon_cache_dir()) {
    s.indexes.clear();
    s.folder = icon_cache_dir();
    s.all_loaded = false;
  }
}

// Caller holds the lock.
Index& load_index(const std::string& udid) {
  // The reference stays valid while other devices are loaded, since std::map does not move its
  // nodes, but a change of folder clears the map. Use it only under the lock it was obtained with.
  State& s = st();
  set_up_folder();
  auto it = s.indexes.find(udid);
  if (it != s.indexes.end()) return it->second;
  Index idx;
  std::ifstream in(index_path(udid));
  if (in) {
    // With exceptions off, bad JSON gives a discarded value that is not an object. The index then
    // starts empty, and the next save replaces the file.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_object()) {
      for (auto& [k, v] : j.items()) {
        if (!v.is_object()) continue;
        Entry e;
        if (v.contains("f") && v["f"].is_string()) e.f = v["f"];
        if (v.contains("v") && v["v"].is_string()) e.v = v["v"];
        if (v.contains("ts") && v["ts"].is_number_integer()) e.ts = v["ts"];
        idx[k] = e;
      }
    }
  }
  // An empty result is kept too, so a device without an index file is not looked up on disk again.
  return s.indexes[udid] = std::move(idx);
}

void save_index(const std::string& udid, const Index& idx) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, e] : idx) j[k] = {{"f", e.f}, {"v", e.v}, {"ts", e.ts}};  // std::map: ascending names
  std::string text = j.dump();
  // After a failed write the index in memory keeps its changes, and the device's next save writes
  // them all.
  if (!write_atomically(index_path(udid), as_bytes(text), fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read | fs::perms::others_read)) {
    log::warn("apps: icon index not written", {{"device", udid}});
  }
}

}  // namespace

// Eight digest bytes make 16 hex digits, so a name has 20 characters with the suffix and passes
// safe_name.
std::string icon_file_name(ByteView image) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(image.data(), image.size(), d);
  return hex_lower(std::span<const std::uint8_t>(d, 8)) + ".png";
}

std::string icon_cache_dir() {
  std::string data = core::data_dir();
  return data.empty() ? std::string() : join_path(data, "appicon");
}

// Callers check icon_cache_dir() first: with an empty folder this would give "/files/<name>" at
// the root of the file system.
std::string icon_file_path(const std::string& file_name) { return icon_cache_dir() + "/files/" + file_name; }

std::string icon_url(const std::string& file_name) { return std::string(kIconPathPrefix) + file_name; }

std::optional<IconAnswer> icon_http_answer(std::string_view path) {
  if (!path.starts_with(kIconRoutePrefix)) return std::nullopt;
  std::string_view name = path;
  // A path under the route prefix alone, such as "/appicon/files", keeps its slashes and so fails
  // safe_name below.
  if (name.starts_with(kIconPathPrefix)) name.remove_prefix(kIconPathPrefix.size());
  IconAnswer not_found{404, "text/plain; charset=utf-8", "404 page not found\n"};
  if (!safe_name(name) || !name.ends_with(".png") || icon_cache_dir().empty()) return not_found;
  auto bytes = read_file(icon_file_path(std::string(name)));
  if (!bytes) return not_found;
  // Content-named files never change, but a "hot" update hands out the same
  // URL again to make the page redraw: let it ask again.
  return IconAnswer{200, "image/png", std::move(*bytes), {{"Cache-Control", "no-cache"}}};
}

std::string write_icon_file(ByteView image) {
  if (image.empty() || icon_cache_dir().empty()) return {};
  std::string name = icon_file_name(image);
  std::string path = icon_file_path(name);
  // A zero-length file does not count as stored and is written again. Threads that both get past
  // this test write identical bytes, so the order of their renames does not matter.
  if (file_non_empty(path)) return name;  // the same image is stored once
  return write_atomically(path, image, fs::perms::owner_read | fs::perms::owner_write) ? name : std::string();
}

std::string version_text(const device::services::AppRecord& app) {
  return app.bundle_short_version + "/" + app.bundle_version;
}

// Merges into what is known: apps absent from this list keep their earlier version.
void remember_app_versions(const std::string& udid, const std::vector<device::services::AppRecord>& apps) {
  std::lock_guard lock(st().mu);
  auto& v = st().versions[udid];
  for (const auto& a : apps) v[ascii_lower(a.bundle_id)] = version_text(a);
}

// Expects an id already in lower case, and uses find so that asking about an unknown device adds
// nothing.
std::string remembered_app_version(const std::string& udid, const std::string& lower_bundle_id) {
  std::lock_guard lock(st().mu);
  auto d = st().versions.find(udid);
  if (d == st().versions.end()) return {};
  auto it = d->second.find(lower_bundle_id);
  return it == d->second.end() ? std::string() : it->second;
}

CachedIcons cached_icons_for_apps(const std::string& udid, const std::vector<std::string>& ids, bool force) {
  CachedIcons out;
  if (!safe_name(udid) || icon_cache_dir().empty()) {
    out.missing = ids;
    return out;
  }
  std::lock_guard lock(st().mu);
  Index& idx = load_index(udid);
  const auto& versions = st().versions[udid];
  bool changed = false;
  for (const auto& id : ids) {
    const std::string key = ascii_lower(id);
    auto it = idx.find(key);
    // No icon from the device (or none recorded): the other sources may still have one.
    if (it == idx.end() || it->second.f.empty()) {
      out.missing.push_back(id);
      continue;
    }
    if (!file_non_empty(icon_file_path(it->second.f))) {
      idx.erase(it);  // the file has gone: ask again
      changed = true;
      out.missing.push_back(id);
      continue;
    }
    std::string url = icon_url(it->second.f);
    auto ver = versions.find(key);
    // Without a remembered version, as after a restart, the stored icon counts as current. An
    // entry at "2.0/20" with "2.1/21" remembered is outdated, so its id lands in both stale and
    // missing.
    bool outdated = ver != versions.end() && !ver->second.empty() && ver->second != it->second.v;
    if (force || outdated) {
      out.stale[id] = std::move(url);  // shown while no newer one is at hand
      out.missing.push_back(id);
    } else {
      out.fresh[id] = std::move(url);
    }
  }
  if (changed) save_index(udid, idx);
  return out;
}

std::vector<std::string> icons_to_ask_device(const std::string& udid, const std::vector<std::string>& ids, bool force) {
  std::vector<std::string> out;
  if (!safe_name(udid) || icon_cache_dir().empty()) return out;
  std::lock_guard lock(st().mu);
  Index& idx = load_index(udid);
  const auto& versions = st().versions[udid];
  for (const auto& id : ids) {
    const std::string key = ascii_lower(id);
    auto it = idx.find(key);
    const std::string current = version_of(versions, key);
    // A "no icon" entry at "1/1" is left out while "1/1" is remembered and returns once that
    // becomes "2/2". It also returns when nothing is remembered, as current is then "".
    if (force || it == idx.end() || !it->second.f.empty() || it->second.v != current) out.push_back(id);
  }
  return out;
}

std::map<std::string, std::string> store_icons(const std::string& udid, const std::map<std::string, Bytes>& images,
                                               std::map<std::string, std::string>* changed) {
  std::map<std::string, std::string> out;
  if (images.empty() || !safe_name(udid) || icon_cache_dir().empty()) return out;
  std::map<std::string, std::string> names;
  std::set<std::string> on_disk;  // images whose file was there before this store
  for (const auto& [id, bytes] : images) {  // outside the lock
    if (bytes.empty()) continue;  // nothing never replaces a recorded icon
    // Has to be tested before write_icon_file, after which the file would exist in either case.
    if (file_non_empty(icon_file_path(icon_file_name(bytes)))) on_disk.insert(id);
    names[id] = write_icon_file(bytes);
  }
  std::lock_guard lock(st().mu);
  Index& idx = load_index(udid);
  const auto& versions = st().versions[udid];
  for (const auto& [id, name] : names) {
    if (name.empty()) continue;  // storing failed: leave the old entry
    auto old = idx.find(ascii_lower(id));
    // Worked out before the entry is overwritten below. If the recorded file was deleted and the
    // same image arrives again, the name matches but on_disk lacks the id, so it is reported as
    // changed.
    bool same = old != idx.end() && old->second.f == name && on_disk.contains(id);
    idx[ascii_lower(id)] = Entry{name, version_of(versions, ascii_lower(id)), st().now()};
    out[id] = icon_url(name);
    if (changed && !same) (*changed)[id] = icon_url(name);
  }
  save_index(udid, idx);
  return out;
}

void touch_icon_index(const std::string& udid, const std::vector<std::string>& ids) {
  if (ids.empty() || !safe_name(udid) || icon_cache_dir().empty()) return;
  std::lock_guard lock(st().mu);
  Index& idx = load_index(udid);
  const auto& versions = st().versions[udid];
  for (const auto& id : ids) {
    const std::string key = ascii_lower(id);
    auto it = idx.find(key);
    if (it != idx.end() && !it->second.f.empty()) continue;  // a recorded icon stays
    idx[key] = Entry{"", version_of(versions, key), st().now()};
  }
  save_index(udid, idx);
}

std::map<std::string, std::string> icons_from_other_devices(const std::string& udid, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> out;
  if (ids.empty() || icon_cache_dir().empty()) return out;
  std::lock_guard lock(st().mu);
  State& s = st();
  // Must come before the all_loaded test, because a new folder resets that flag.
  set_up_folder();
  if (safe_name(udid)) (void)load_index(udid);
  if (!s.all_loaded) {
    s.all_loaded = true;
    std::error_code ec;
    // A missing devices folder sets ec, and the loop is skipped without an exception.
    for (fs::directory_iterator it(icon_cache_dir() + "/devices", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The suffix test also passes over temporary files, which end in ".tmp".
      if (it->is_directory(ec) || !name.ends_with(".json")) continue;
      std::string device = name.substr(0, name.size() - 5);
      if (safe_name(device)) (void)load_index(device);
    }
  }
  for (const auto& id : ids) {
    const std::string key = ascii_lower(id);
    // Devices are tried in ascending udid order and versions are not compared. A device whose file
    // has gone is passed over for the next one.
    for (const auto& [device, idx] : s.indexes) {
      if (device == udid) continue;
      auto e = idx.find(key);
      if (e != idx.end() && !e->second.f.empty() && file_non_empty(icon_file_path(e->second.f))) {
        out[id] = icon_url(e->second.f);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> icons_wanted_for_apps(const std::string& udid,
                                               const std::vector<device::services::AppRecord>& apps) {
  std::vector<std::string> out;
  if (!safe_name(udid) || icon_cache_dir().empty()) return out;
  std::lock_guard lock(st().mu);
  Index& idx = load_index(udid);
  for (const auto& app : apps) {
    const std::string& id = app.bundle_id;
    if (id.empty()) continue;
    auto e = idx.find(ascii_lower(id));
    // Compares with the version in the given list, not the remembered one: an entry at "1/1" is
    // wanted when the app is now "1/2".
    if (e == idx.end() || e->second.v != version_text(app) ||
        (!e->second.f.empty() && !file_non_empty(icon_file_path(e->second.f)))) {
      out.push_back(id);
    }
  }
  return out;
}

bool is_safe_icon_name(std::string_view s) { return safe_name(s); }

std::string store_base64_icon(std::string_view data_url) {
  std::size_t comma = data_url.find(',');
  if (!data_url.starts_with("data:") || comma == std::string_view::npos ||
      data_url.substr(0, comma).find(";base64") == std::string_view::npos) {
    return {};
  }
  Bytes image;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : data_url.substr(comma + 1)) {
    // Padding ends the data. Any other character outside the alphabet, a line break included,
    // rejects the whole image instead of storing part of it.
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return {};
    // Each character adds six bits, and a byte leaves once eight are waiting. For "TW", 19 then 22
    // give acc 1238 with 12 bits; shifted right by 4 that is 77, 'M', and 4 bits stay for the next
    // byte. Older high bits are cut off by the cast.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      image.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  std::string name = write_icon_file(image);
  return name.empty() ? std::string() : icon_url(name);
}

// The clock runs with the lock held, so it must not call back into this store: the mutex is not
// recursive. An empty function leaves the current clock in place.
void set_icon_clock_ForTesting(std::function<std::int64_t()> unix_seconds) {
  std::lock_guard lock(st().mu);
  if (unix_seconds) st().now = std::move(unix_seconds);
}

// Forgets memory only; files and the clock stay, so the next call reads the indexes from disk as a
// new process would.
void reset_icon_cache_ForTesting() {
  std::lock_guard lock(st().mu);
  st().versions.clear();
  st().indexes.clear();
  st().folder.clear();
  st().all_loaded = false;
}

}  // namespace tobrin::services::apps
