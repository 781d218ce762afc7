// App Store metadata lookup: names and artwork for bundle identifiers, in
// batches of 20, with a country fallback (given, "cn", "us"), a cache file
// in the power-log folder, a 14-day memory of "not found", and a 5-minute
// back-off after a transport failure. Never fails: unknown apps are simply
// left out. Blocking (network); thread-safe (three locks, never nested, none
// held during a request).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::services::apps {

struct AppStoreInfo {
  std::string name;
  std::string icon;  // data URL, possibly empty
};

inline constexpr std::string_view kAppStoreLookupEndpoint = "https://itunes.apple.com/lookup?";
inline constexpr std::string_view kAppStoreCacheFile = "appstore_cache.json";
inline constexpr std::size_t kAppStoreBatch = 20;
inline constexpr std::size_t kMaxLookupBody = 8u << 20;
inline constexpr std::size_t kMaxArtworkBody = 2u << 20;

void set_app_store_country(const std::string& country);
std::string app_store_country();

// Keys: the callers' identifiers, trimmed, first spelling kept.
std::map<std::string, AppStoreInfo> lookup_app_store_batch(const std::vector<std::string>& ids, bool with_artwork,
                                                           const std::string& country);

// Answers from the cache only (no request): the data-URL icons held for the
// apps, and in `rest` those to look up (no entry, no icon yet, or a "not
// found" older than 14 days). An app the store recently did not know is in
// neither.
std::map<std::string, std::string> app_store_cached_icons(const std::vector<std::string>& ids,
                                                          std::vector<std::string>& rest);

// Artwork downloads of one lookup run at most this many at a time.
inline constexpr std::size_t kArtworkParallel = 6;

std::string shorten_app_store_name(std::string_view name);
std::vector<std::string> normalize_bundle_ids(const std::vector<std::string>& ids);

// Tests: endpoint and trust roots, clocks, and a fresh state.
struct AppStoreTestConfig {
  std::string endpoint;
  std::string ca_file;
  std::function<std::int64_t()> unix_now;                       // cache time stamps
  std::function<std::chrono::steady_clock::time_point()> now;   // the back-off
};
void set_app_store_ForTesting(std::optional<AppStoreTestConfig> config);
void reset_app_store_ForTesting();

}  // namespace tobrin::services::apps
