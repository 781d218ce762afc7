#include "app/server_client.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/log.h"
#include "base/strings.h"

namespace tobrin::app {
namespace {

class UnavailableServerClient final : public ServerClient {
 public:
  void set_base_address(std::string_view) override {}
  std::string base_address() const override { return ""; }
  void start_background_refresh(std::string_view) override {
    log::info("server client: not available in this build; no remote configuration, update check or usage report");
  }
  // There is no refresh to wait for: the first attempt counts as ended.
  bool wait_first_refresh(std::chrono::milliseconds) override { return true; }
  std::string installation_id() override { return ""; }
  RemoteConfigState current() const override { return {}; }
  bool refresh_and_wait() override { return false; }
  void log_usage_event(std::string_view, std::string_view) override {}
  void send_run_report(std::string_view) override {}
  void post_update_cleanup() override {}
  bool self_update_possible(const RemoteConfig&) const override { return false; }
};

// Digits only; leading zeros allowed; saturates instead of overflowing.
bool parse_number(std::string_view s, unsigned long long& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (out > 1'000'000'000'000'000ull) {
      out = ~0ull;
      continue;
    }
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

std::vector<unsigned long long> parts_of(std::string_view s) {
  std::vector<unsigned long long> parts;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('.', i);
    if (j == std::string_view::npos) j = s.size();
    unsigned long long v = 0;
    if (!parse_number(trim(s.substr(i, j - i)), v)) v = 0;
    parts.push_back(v);
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::shared_ptr<ServerClient> unavailable_server_client() { return std::make_shared<UnavailableServerClient>(); }

int compare_versions(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  unsigned long long x = 0, y = 0;
  if (parse_number(a, x) && parse_number(b, y)) return x < y ? -1 : (x > y ? 1 : 0);
  auto pa = parts_of(a), pb = parts_of(b);
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned long long u = i < pa.size() ? pa[i] : 0, v = i < pb.size() ? pb[i] : 0;
    if (u != v) return u < v ? -1 : 1;
  }
  return 0;
}

std::pair<std::string, std::string> package_info(const RemoteConfig& c) {
  std::string sum = ascii_lower(trim(c.win_sha256));
  return {std::string(trim(c.win_url)), sum};
}

}  // namespace tobrin::app
