// Client of the device's installation proxy: browse installed apps (paged
// replies), their disk usage, look one up, uninstall one.
//
// Every operation holds the client's lock for its whole exchange and is
// bounded by the caller's Context, checked before each reply. A failure in
// the middle of an exchange (cancelled, unreadable or undecodable reply, a
// page that cannot be converted) marks the client broken; a reply that
// carries "Error", a lookup miss or a failed conversion of the final lookup
// result leave it usable.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/app_record.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/open_service.h"
#include "device/services/service_link.h"

namespace tobrin::device::services {

// Returned by Lookup itself when the app is not installed.
extern const ErrorId kAppNotFound;

enum class BrowseFilter { kAll, kFileSharingOnly };

class InstallationProxyClient {
 public:
  explicit InstallationProxyClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}
  // Opens the device's installation proxy within ctx; nothing is sent.
  static Result<std::unique_ptr<InstallationProxyClient>> open(const Context& ctx, const Device* device) {
    return open_client<InstallationProxyClient>(ctx, device, "installation proxy", installation_proxy::kServiceName);
  }

  // Closes the connection without taking the lock; nothing is sent.
  void close() { link_.close(); }
  bool broken() const { return link_.broken(); }

  // Apps of `type` ("User", "System"; "" for every type) with the 21 browse
  // attributes, in the device's order, page after page.
  Result<std::vector<AppRecord>> browse(const Context& ctx, std::string_view type,
                                        BrowseFilter filter = BrowseFilter::kAll);
  // The same list with only the bundle identifier and the dynamic disk usage.
  Result<std::vector<AppRecord>> browse_disk_usage(const Context& ctx, std::string_view type);
  // The record of one app, every attribute in raw; kAppNotFound when missing.
  Result<AppRecord> lookup(const Context& ctx, std::string_view bundle_id);
  // Reads the device's progress replies until completion.
  Result<void> uninstall(const Context& ctx, std::string_view bundle_id);

 private:
  Result<std::vector<AppRecord>> browse_paged(const Context& ctx, std::string_view type,
                                              const std::vector<std::string>& attributes);

  ServiceLink link_;
  std::mutex mu_;
};

}  // namespace tobrin::device::services
