#include "device/services/installation_proxy.h"

#include "device/services/plist_exchange.h"

namespace tobrin::device::services {

namespace ip = installation_proxy;

const ErrorId kAppNotFound{"installation proxy: app not found"};

namespace {

constexpr std::string_view kService = "installation proxy";

struct BrowseReply {
  std::string status;
  std::uint64_t current_index = 0;
  std::uint64_t current_amount = 0;
  std::vector<plist::Dictionary> current_list;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{
        plist::field(ip::kStatus, &BrowseReply::status),
        plist::field(ip::kCurrentIndex, &BrowseReply::current_index),
        plist::field(ip::kCurrentAmount, &BrowseReply::current_amount),
        plist::field(ip::kCurrentList, &BrowseReply::current_list),
        plist::field(ip::kError, &BrowseReply::error),
    };
  }
};

struct LookupReply {
  std::string status;
  std::map<std::string, plist::Dictionary> lookup_result;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{
        plist::field(ip::kStatus, &LookupReply::status),
        plist::field(ip::kLookupResult, &LookupReply::lookup_result),
        plist::field(ip::kError, &LookupReply::error),
    };
  }
};

struct StatusReply {
  std::string status;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{
        plist::field(ip::kStatus, &StatusReply::status),
        plist::field(ip::kError, &StatusReply::error),
    };
  }
};

Error device_error(const std::string& text) {
  return Error::wrap(std::string(kService) + ": device refused the request", Error(text));
}

// Reads replies until the completion status. A reply with "Error" ends the
// exchange with that text; `on_reply` sees every other reply and may fail,
// which abandons the exchange (the client is then broken).
template <class Reply, class OnReply>
Result<void> until_complete(PlistExchange& ex, OnReply&& on_reply) {
  for (;;) {
    Reply reply;
    TRY(ex.receive_into(reply));
    if (!reply.error.empty()) {
      ex.finish();
      return fail(device_error(reply.error));
    }
    bool complete = reply.status == ip::kComplete;  // before on_reply may take the reply
    TRY(on_reply(reply));
    if (complete) {
      ex.finish();
      return {};
    }
  }
}

template <std::size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& a) {
  return {a.begin(), a.end()};
}

}  // namespace

Result<std::vector<AppRecord>> InstallationProxyClient::browse(const Context& ctx,
                                                              std::string_view type,
                                                              BrowseFilter filter) {
  std::vector<AppRecord> apps = TRY(browse_paged(ctx, type, names(ip::kBrowseAttributes)));
  if (filter == BrowseFilter::kFileSharingOnly) {
    std::erase_if(apps, [](const AppRecord& a) { return !a.file_sharing_enabled; });
  }
  return apps;
}

Result<std::vector<AppRecord>> InstallationProxyClient::browse_disk_usage(const Context& ctx,
                                                                         std::string_view type) {
  return browse_paged(ctx, type, names(ip::kDiskUsageAttributes));
}

Result<std::vector<AppRecord>> InstallationProxyClient::browse_paged(
    const Context& ctx, std::string_view type, const std::vector<std::string>& attributes) {
  std::lock_guard lock(mu_);
  plist::Dictionary options;
  options.add(std::string(ip::kReturnAttributes), string_array(attributes));
  if (!type.empty()) options.add(std::string(ip::kApplicationType), plist::make_string(std::string(type)));
  options.add(std::string(ip::kShowLaunchProhibitedApps), plist::make_bool(true));
  plist::Value request = dict({{ip::kCommand, plist::make_string(std::string(ip::kBrowse))},
                               {ip::kClientOptions, plist::Value(std::move(options))}});
  PlistExchange ex(link_, ctx, std::string(kService));
  TRY(ex.send(request));
  std::vector<AppRecord> result;
  TRY(until_complete<BrowseReply>(ex, [&](BrowseReply& reply) -> Result<void> {
    auto page = app_records_from_maps(reply.current_list);
    if (!page) return fail_wrap(std::string(kService) + ": convert app record", std::move(page).error());
    for (auto& app : *page) result.push_back(std::move(app));
    return {};
  }));
  return result;
}

Result<AppRecord> InstallationProxyClient::lookup(const Context& ctx, std::string_view bundle_id) {
  std::lock_guard lock(mu_);
  plist::Value request = dict(
      {{ip::kCommand, plist::make_string(std::string(ip::kLookup))},
       {ip::kClientOptions, dict({{ip::kBundleIDs, string_array({std::string(bundle_id)})}})}});
  PlistExchange ex(link_, ctx, std::string(kService));
  TRY(ex.send(request));
  LookupReply last;
  TRY(until_complete<LookupReply>(ex, [&](LookupReply& reply) -> Result<void> {
    last = std::move(reply);
    return {};
  }));
  auto it = last.lookup_result.find(std::string(bundle_id));
  if (it == last.lookup_result.end()) return fail(Error(kAppNotFound, ErrorKind::kNotFound));
  auto record = app_record_from_map(&it->second);
  if (!record) return fail_wrap(std::string(kService) + ": convert app record", std::move(record).error());
  if (record->bundle_id.empty()) return fail(Error(kAppNotFound, ErrorKind::kNotFound));
  return record;
}

Result<void> InstallationProxyClient::uninstall(const Context& ctx, std::string_view bundle_id) {
  std::lock_guard lock(mu_);
  plist::Value request =
      dict({{ip::kCommand, plist::make_string(std::string(ip::kUninstall))},
            {ip::kApplicationIdentifier, plist::make_string(std::string(bundle_id))},
            {ip::kClientOptions, plist::Value(plist::Dictionary{})}});
  PlistExchange ex(link_, ctx, std::string(kService));
  TRY(ex.send(request));
  // Progress replies are read and dropped.
  return until_complete<StatusReply>(ex, [](StatusReply&) -> Result<void> { return {}; });
}

}  // namespace tobrin::device::services
