#include "services/apps/instruments.h"

#include <cstdio>
#include <mutex>

namespace tobrin::services::apps {

namespace {
std::mutex mu;
std::optional<AppInstrumentsOpener> replacement;
}  // namespace

std::string process_time_text(ProcessTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (auto us = hms.subseconds().count(); us != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(us));
    std::string frac(text);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

nlohmann::json RunningProcess::to_json() const {
  return {{"IsApplication", IsApplication}, {"Name", Name}, {"Pid", Pid}, {"RealAppName", RealAppName},
          {"StartDate", process_time_text(StartDate)}};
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
