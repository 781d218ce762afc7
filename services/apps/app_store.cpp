/*
 * Turns app identifiers into names and icons by asking a lookup service country by country and
 * remembering the answers in memory and in a JSON file. A lookup normalizes its identifiers, sends
 * those without a usable cache entry through batched queries, records hits and definite misses,
 * downloads artwork if asked, and builds its result from the cache. An identifier whose request
 * failed or was held back is tracked apart from one the store did not know, so a failure is not
 * remembered as "not found". Cache, back-off, country and configuration are process-wide, each
 * under its own mutex.
 */
#include "services/apps/app_store.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/lasting.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/strings.h"
#include "core/data_folders.h"
#include "http/https_client.h"

namespace tobrin::services::apps {

namespace {

// In seconds, like the cache stamps: 1,209,600. The checks compare with >, so an entry of exactly
// this age still counts as fresh.
constexpr std::int64_t kNotFoundAge = 14 * 24 * 3600;
constexpr auto kBackoff = std::chrono::seconds(300);
constexpr auto kRequestLimit = std::chrono::seconds(8);
constexpr std::string_view kEntity = "software";
constexpr std::string_view kImagePrefix = "image/";
constexpr std::string_view kDefaultImageType = "image/jpeg";

// One cache record, stored under the lowercase identifier. A lookup leaves icon empty until an
// artwork download succeeds; art_url is kept so that a later call can fetch the image without a
// new lookup.
struct Entry {
  std::string name, icon, art_url;
  bool not_found = false;
  std::int64_t ts = 0;
};

struct Hit {
  std::string name, art_url;
};

// Lasting: a lookup runs on a background task, which may outlive static
// destruction.

std::mutex& country_mu = lasting<std::mutex>();
std::string& country_value = lasting<std::string>("cn");

std::mutex& cache_mu = lasting<std::mutex>();
// Disengaged until load_cache has run; an engaged but empty map means the file was tried and gave
// nothing.
std::optional<std::map<std::string, Entry>>& cache = lasting<std::optional<std::map<std::string, Entry>>>();
std::string& cache_path = lasting<std::string>();

std::mutex& backoff_mu = lasting<std::mutex>();
std::chrono::steady_clock::time_point& backoff_until = lasting<std::chrono::steady_clock::time_point>();

std::mutex& cfg_mu = lasting<std::mutex>();
std::optional<AppStoreTestConfig>& cfg = lasting<std::optional<AppStoreTestConfig>>();

// Returns a copy with the gaps filled in, so callers run the clock functions after cfg_mu is
// released. Without a test config the result holds the real endpoint and clocks.
AppStoreTestConfig config() {
  std::lock_guard lock(cfg_mu);
  AppStoreTestConfig c = cfg.value_or(AppStoreTestConfig{});
  if (c.endpoint.empty()) c.endpoint = std::string(kAppStoreLookupEndpoint);
  if (!c.unix_now) {
    c.unix_now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  if (!c.now) c.now = [] { return std::chrono::steady_clock::now(); };
  return c;
}

bool backoff_active() {
  // Read before locking, so that cfg_mu is not taken inside backoff_mu. The end is exclusive: 299
  // seconds after the failure requests are still held back, at 300 they resume.
  auto now = config().now();
  std::lock_guard lock(backoff_mu);
  return now < backoff_until;
}

void start_backoff() {
  auto now = config().now();
  std::lock_guard lock(backoff_mu);
  backoff_until = now + kBackoff;
}

http::ClientOptions client_options(std::size_t cap) {
  http::ClientOptions o;
  o.total_timeout = kRequestLimit;
  o.max_body = cap;
  o.ca_file = config().ca_file;
  return o;
}

http::Client& client(std::size_t cap, std::size_t slot = 0) {
  // One client per body cap and slot (a client runs one request at a time);
  // the trust roots come from the test config.
  static std::mutex& mu = lasting<std::mutex>();
  static auto& clients =
      lasting<std::map<std::tuple<std::size_t, std::size_t, std::string>, std::unique_ptr<http::Client>>>();
  http::ClientOptions o = client_options(cap);
  std::lock_guard lock(mu);
  // The cap is part of the key, so the lookup client and the artwork client of slot 0 are
  // different objects. Map entries stay put when others are added, so the returned reference
  // outlives the lock.
  auto& c = clients[{cap, slot, o.ca_file}];
  if (!c) c = std::make_unique<http::Client>(o);
  return *c;
}

// Caller holds cache_mu.
void load_cache() {
  if (cache) return;
  cache.emplace();
  // Set even when there is no file yet, because save_cache needs the path to write the first one.
  cache_path = join_path(core::powerlog_dir(), kAppStoreCacheFile);
  std::ifstream in(cache_path);
  if (!in) return;
  // With exceptions off, broken JSON yields a discarded value, which is not an object, and the
  // cache starts empty.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return;
  for (auto& [k, v] : j.items()) {
    if (!v.is_object()) continue;
    Entry e;
    e.name = v.value("name", "");
    e.icon = v.value("icon", "");
    e.art_url = v.value("artUrl", "");
    e.not_found = v.value("notFound", false);
    e.ts = v.value("ts", std::int64_t{0});
    (*cache)[k] = std::move(e);
  }
}

// Caller holds cache_mu. The folder is never created here.
void save_cache() {
  if (cache_path.empty() || !cache) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, e] : *cache) {
    j[k] = {{"name", e.name}, {"icon", e.icon}, {"artUrl", e.art_url}, {"notFound", e.not_found}, {"ts", e.ts}};
  }
  // Written beside the target and renamed only after a successful flush, so a failed write leaves
  // the previous cache file in place. The inner block closes the stream before the rename.
  std::string tmp = cache_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << j.dump();
    if (!out.flush()) return;
  }
  std::rename(tmp.c_str(), cache_path.c_str());
}

// Expects trimmed lowercase ids, since `found` is keyed that way. An id that ends up in neither
// `found` nor `failed` was answered for and is unknown in this country.
void query(const std::vector<std::string>& ids, const std::string& country, std::map<std::string, Hit>& found,
           std::set<std::string>& failed) {
  const std::string endpoint = config().endpoint;
  for (std::size_t i = 0; i < ids.size(); i += kAppStoreBatch) {
    std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                   ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kAppStoreBatch)));
    // Checked before each batch, as an earlier batch or another thread may have started the
    // back-off. With 45 ids and a transport failure in the first batch, the 25 ids from index 20
    // on are marked failed without a request.
    if (backoff_active()) {
      failed.insert(ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end());
      return;
    }
    std::string joined;
    for (const auto& id : batch) joined += (joined.empty() ? "" : ",") + id;
    // Keys in ascending byte order: bundleId, country, entity.
    std::string url = endpoint + "bundleId=" + http::query_escape(joined) + "&country=" + http::query_escape(country) +
                      "&entity=" + http::query_escape(kEntity);
    http::Request req;
    req.url = url;
    auto r = client(kMaxLookupBody).send(req);
    if (!r) {
      // Only a transport failure backs off; a body over the cap is the server's fault.
      if (r.error().find<http::TransportError>() != nullptr) start_backoff();
      failed.insert(batch.begin(), batch.end());
      continue;
    }
    if (r->status != 200) {
      failed.insert(batch.begin(), batch.end());
      continue;
    }
    auto j = nlohmann::json::parse(r->body.begin(), r->body.end(), nullptr, false);
    // A 200 reply without a results array counts as a failure, not as an empty answer; otherwise
    // the whole batch could be remembered as unknown.
    if (!j.is_object() || !j.contains("results") || !j["results"].is_array()) {
      failed.insert(batch.begin(), batch.end());
      continue;
    }
    for (const auto& row : j["results"]) {
      if (!row.is_object()) continue;
      auto text = [&](const char* k) { return row.contains(k) && row[k].is_string() ? row[k].get<std::string>() : ""; };
      std::string key = ascii_lower(trim(text("bundleId")));
      if (key.empty()) continue;
      std::string art = text("artworkUrl512");
      if (art.empty()) art = text("artworkUrl100");
      if (art.empty()) art = text("artworkUrl60");
      found[key] = Hit{shorten_app_store_name(text("trackName")), art};
    }
  }
}

void lookup(const std::vector<std::string>& ids, const std::string& country, std::map<std::string, Hit>& hits,
            std::set<std::string>& skipped) {
  if (backoff_active()) {
    skipped.insert(ids.begin(), ids.end());
    return;
  }
  std::vector<std::string> remaining = ids;
  // Reuses the identifier clean-up to drop repeated countries: "JP " gives jp, cn, us, while "cn"
  // gives just cn, us. Each round asks only for what the earlier ones did not find.
  for (const auto& c : normalize_bundle_ids({country, "cn", "us"})) {
    if (remaining.empty()) break;
    if (backoff_active()) {
      skipped.insert(remaining.begin(), remaining.end());
      return;
    }
    std::map<std::string, Hit> found;
    std::set<std::string> failed;
    query(remaining, c, found, failed);
    // A failure in one country sticks even if a later country answers without the app, so the miss
    // is not cached. A later hit still counts, as the caller looks at hits first.
    skipped.insert(failed.begin(), failed.end());
    std::vector<std::string> next;
    for (const auto& id : remaining) {
      if (auto it = found.find(id); it != found.end()) {
        hits[id] = it->second;
      } else {
        next.push_back(id);
      }
    }
    remaining = std::move(next);
  }
}

// Returns an empty string on failure, which leaves the icon unset so that a later lookup with
// artwork tries again. A failure here does not start the back-off.
std::string artwork_data_url(const std::string& url, std::size_t slot) {
  http::Request req;
  req.url = url;
  auto r = client(kMaxArtworkBody, slot).send(req);
  if (!r || r->status != 200 || r->body.empty()) return {};
  // The reply's media type is not kept by the client; images are typed by their signature.
  std::string type(kDefaultImageType);
  if (r->body.size() >= 4 && r->body[0] == 0x89 && r->body[1] == 'P') type = std::string(kImagePrefix) + "png";
  return "data:" + type + ";base64," + base64_encode(r->body);
}

}  // namespace

void set_app_store_country(const std::string& country) {
  // A blank value keeps the previous country. Other values are stored as given; lookup trims and
  // lowercases them.
  if (trim(country).empty()) return;
  std::lock_guard lock(country_mu);
  country_value = country;
}

std::string app_store_country() {
  std::lock_guard lock(country_mu);
  return country_value;
}

std::string shorten_app_store_name(std::string_view name) {
  std::string s(trim(name));
  for (std::string_view sep : {" \u2013 ", " \u2014 ", " - ", "\uFF1A", " | ", " : "}) {
    // Each separator is tried on what the previous ones left, in list order. "A | B : C" becomes
    // "A" at " | ", so " : " finds nothing more. A match at position 0 is ignored, as cutting
    // there would leave no name.
    std::size_t at = s.find(sep);
    if (at != std::string::npos && at > 0) s = std::string(trim(std::string_view(s).substr(0, at)));
  }
  return s;
}

std::vector<std::string> normalize_bundle_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    std::string k = ascii_lower(trim(id));
    if (!k.empty() && seen.insert(k).second) out.push_back(k);
  }
  return out;
}

std::map<std::string, AppStoreInfo> lookup_app_store_batch(const std::vector<std::string>& ids, bool with_artwork,
                                                           const std::string& country_arg) {
  std::map<std::string, AppStoreInfo> result;
  if (ids.empty()) return result;
  std::string country = trim(country_arg).empty() ? app_store_country() : country_arg;
  std::vector<std::string> keys;
  std::map<std::string, std::string> caller;
  for (const auto& id : ids) {
    std::string t(trim(id));
    if (t.empty()) continue;
    std::string k = ascii_lower(t);
    // The first spelling wins: " App1 " and then "app1" give one key, app1, whose result is
    // returned under "App1".
    if (caller.emplace(k, t).second) keys.push_back(k);
  }
  if (keys.empty()) return result;
  const std::int64_t now = config().unix_now();
  std::vector<std::string> ask;
  {
    std::lock_guard lock(cache_mu);
    load_cache();
    for (const auto& k : keys) {
      auto it = cache->find(k);
      // Found entries have no age limit; just an expired "not found" is asked for again.
      if (it == cache->end() || (it->second.not_found && now - it->second.ts > kNotFoundAge)) ask.push_back(k);
    }
  }
  if (!ask.empty()) {
    std::map<std::string, Hit> hits;
    std::set<std::string> skipped;
    lookup(ask, country, hits, skipped);
    // The lock was released during the requests, so entries are written by key here rather than
    // through earlier iterators. Ids that were skipped without a hit keep their old state and are
    // asked for again next time.
    std::lock_guard lock(cache_mu);
    for (const auto& k : ask) {
      if (auto h = hits.find(k); h != hits.end()) {
        (*cache)[k] = Entry{h->second.name, "", h->second.art_url, false, now};
      } else if (!skipped.contains(k)) {
        (*cache)[k] = Entry{"", "", "", true, now};
      }
    }
    save_cache();
  }
  if (with_artwork) {
    std::vector<std::pair<std::string, std::string>> wanted;
    {
      std::lock_guard lock(cache_mu);
      for (const auto& k : keys) {
        auto it = cache->find(k);
        // Also picks up entries cached earlier by a call without artwork. Key and URL are copied,
        // so the downloads need no lock.
        if (it != cache->end() && !it->second.not_found && it->second.icon.empty() && !it->second.art_url.empty()) {
          wanted.emplace_back(k, it->second.art_url);
        }
      }
    }
    std::atomic<bool> changed = false;
    std::atomic<std::size_t> next = 0;
    // A fixed set of workers, each with its own client slot, takes the downloads in turn.
    const std::size_t slots = std::min(kArtworkParallel, wanted.size());
    for_each_blocking(slots, slots, [&](std::size_t slot) {
      // The shared counter hands each index to exactly one worker; a slow download holds up only
      // its own slot.
      for (std::size_t i = next++; i < wanted.size(); i = next++) {
        std::string icon = artwork_data_url(wanted[i].second, slot);
        if (icon.empty()) continue;
        std::lock_guard lock(cache_mu);
        if (auto it = cache->find(wanted[i].first); it != cache->end()) {
          it->second.icon = std::move(icon);
          changed = true;
        }
      }
    });
    if (changed) {
      std::lock_guard lock(cache_mu);
      save_cache();
    }
  }
  std::lock_guard lock(cache_mu);
  for (const auto& k : keys) {
    auto it = cache->find(k);
    if (it != cache->end() && !it->second.not_found) result[caller[k]] = AppStoreInfo{it->second.name, it->second.icon};
  }
  return result;
}

// Appends to `rest` without clearing it. Both outputs use the caller's spelling, while the cache
// is searched in lowercase.
std::map<std::string, std::string> app_store_cached_icons(const std::vector<std::string>& ids,
                                                          std::vector<std::string>& rest) {
  std::map<std::string, std::string> icons;
  const std::int64_t now = config().unix_now();
  std::lock_guard lock(cache_mu);
  load_cache();
  for (const auto& id : ids) {
    auto it = cache->find(ascii_lower(id));
    if (it == cache->end()) {
      rest.push_back(id);
    } else if (!it->second.icon.empty()) {
      icons[id] = it->second.icon;
    } else if (!(it->second.not_found && now - it->second.ts <= kNotFoundAge)) {
      rest.push_back(id);
    }
  }
  return icons;
}

void set_app_store_ForTesting(std::optional<AppStoreTestConfig> c) {
  std::lock_guard lock(cfg_mu);
  cfg = std::move(c);
}

void reset_app_store_ForTesting() {
  {
    std::lock_guard lock(cache_mu);
    // Makes the next use read the file again and work out its path anew, which matters when the
    // data folder has changed in between.
    cache.reset();
    cache_path.clear();
  }
  {
    std::lock_guard lock(backoff_mu);
    backoff_until = {};
  }
  std::lock_guard lock(country_mu);
  country_value = "cn";
}

}  // namespace tobrin::services::apps
