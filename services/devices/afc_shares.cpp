#include "services/devices/afc_shares.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/paths.h"
#include "base/strings.h"
#include "device/services/afc_packet.h"
#include "device/services/afc_words.h"
#include "device/services/open_service.h"
#include "services/devices/exchange_bound_stream.h"

namespace tobrin::services::devices {

using device::services::AfcClient;
using device::services::AfcFileInfo;
namespace afc = device::services::afc;

namespace {

constexpr std::string_view kMarkerSuffix = ".synced";
std::atomic<Clock::duration> g_exchange_limit{kExchangeLimit};

std::string slashed(std::string_view s) {
  std::string out(trim(s));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

Result<std::unique_ptr<AfcClient>> open_bounded_afc(const Context& ctx, const device::Device* device,
                                                    std::string_view service) {
  auto conn = TRY(device::services::open_service(ctx, device, "afc", service));
  return std::make_unique<AfcClient>(std::make_unique<ExchangeBoundStream>(std::move(conn), g_exchange_limit.load()));
}

void set_exchange_limit_ForTesting(Clock::duration limit) { g_exchange_limit.store(limit); }

Result<std::unique_ptr<AfcClient>> dial_crash_report_afc(const Context& ctx, const device::Device& d) {
  return open_bounded_afc(ctx, &d, afc::kCrashReportCopyServiceName);
}

bool is_synced_marker(std::string_view path) {
  std::string name = ascii_lower(last_path_element(slashed(path)));
  return name.size() >= kMarkerSuffix.size() && name.ends_with(kMarkerSuffix);
}

bool skip_crash_list_entry(const AfcFileInfo& entry) {
  if (is_synced_marker(entry.name)) return true;
  if (entry.type != afc::ifmt::kLink) return false;
  std::string target = slashed(entry.link_target);
  return !target.empty() && target.front() == '/';
}

}  // namespace tobrin::services::devices
