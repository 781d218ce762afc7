#include "services/apps/instruments.h"

#include <mutex>

namespace tobrin::services::apps {

namespace {
std::mutex mu;
std::optional<AppInstrumentsOpener> replacement;
}  // namespace

nlohmann::json RunningProcess::to_json() const {
  return {{"IsApplication", IsApplication}, {"Name", Name}, {"Pid", Pid}, {"RealAppName", RealAppName},
          {"StartDate", StartDate}};
}

Result<std::unique_ptr<AppInstruments>> open_app_instruments(const Context& ctx, device::Device& d) {
  std::optional<AppInstrumentsOpener> opener;
  {
    std::lock_guard lock(mu);
    opener = replacement;
  }
  if (opener) return (*opener)(ctx, d);
  return fail(std::string(kInstrumentsUnavailable));
}

void set_app_instruments_ForTesting(std::optional<AppInstrumentsOpener> opener) {
  std::lock_guard lock(mu);
  replacement = std::move(opener);
}

}  // namespace tobrin::services::apps
