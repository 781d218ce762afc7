#include "services/devices/afc_shares.h"

#include <algorithm>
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

std::string slashed(std::string_view s) {
  std::string out(trim(s));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

Result<std::unique_ptr<AfcClient>> open_bounded_afc(const Context& ctx, const device::Device* device,
                                                    std::string_view service, Clock::duration exchange_limit) {
  auto conn = TRY(device::services::open_service(ctx, device, "afc", service));
  return std::make_unique<AfcClient>(std::make_unique<ExchangeBoundStream>(std::move(conn), exchange_limit));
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
