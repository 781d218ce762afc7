/*
 * Turns counters that only report running totals into amounts per interval, for network traffic
 * and for CPU time. Both keep the last value seen for each connection or process, take the
 * difference to the next one, and start again from the new value when a counter has gone back. The
 * caller feeds updates in time order and holds the state between calls.
 */
#include "services/monitor/listener_counts.h"

#include <charconv>
#include <optional>

namespace tobrin::services::monitor {

namespace dtx = device::dtx;

void NetworkTraffic::add(const device::instruments::NetworkUpdate& u) {
  // A connection seen for the first time starts from a baseline of zeros, so its whole first total
  // counts as traffic.
  Totals& base = baselines_[u.ConnectionSerial];
  auto step = [](std::uint64_t now, std::uint64_t& before, std::uint64_t& sum) {
    if (now >= before) sum += now - before;
    // The baseline moves even when the counter fell: after 1500, a 200 adds nothing and a
    // following 300 adds 100.
    before = now;
  };
  step(u.RxBytes, base.rx_bytes, sum_.rx_bytes);
  step(u.TxBytes, base.tx_bytes, sum_.tx_bytes);
  step(u.RxPackets, base.rx_packets, sum_.rx_packets);
  step(u.TxPackets, base.tx_packets, sum_.tx_packets);
}

nlohmann::json NetworkTraffic::take(std::int64_t tick_seconds) {
  nlohmann::json out = {{"timeStamp", tick_seconds},     {"type", "network"},
                        {"rxBytes", sum_.rx_bytes},      {"txBytes", sum_.tx_bytes},
                        {"rxPackets", sum_.rx_packets},  {"txPackets", sum_.tx_packets}};
  // Only the sums are cleared. Without the kept baselines the next update would count each
  // connection's whole total again.
  sum_ = {};
  return out;
}

std::vector<std::uint64_t> energy_reply_pids(const dtx::Dict& reply) {
  std::vector<std::uint64_t> out;
  for (const std::string& key : reply.keys()) {
    std::string_view k = key;
    if (k.starts_with("uint64{")) k.remove_prefix(7);
    if (k.ends_with("}")) k.remove_suffix(1);
    std::uint64_t pid = 0;
    auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), pid);
    // The whole remainder must be digits, so abc, -3 and an empty uint64{} are skipped.
    if (ec == std::errc() && end == k.data() + k.size() && !k.empty()) out.push_back(pid);
  }
  return out;
}

namespace {

std::optional<std::uint64_t> row_pid(const dtx::Dynamic* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get_if<std::int64_t>()) return static_cast<std::uint64_t>(*i);
  if (const auto* u = v->get_if<std::uint64_t>()) return *u;
  if (const auto* d = v->get_if<double>()) {
    // The negated comparison also turns away NaN. The upper limit is 2^64, as converting a larger
    // double to this type is undefined.
    if (!(*d >= 0) || *d >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> cpu_time(const dtx::Dynamic* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* u = v->get_if<std::uint64_t>()) return static_cast<double>(*u);
  if (const auto* d = v->get_if<double>()) return *d;
  return std::nullopt;
}

}  // namespace

nlohmann::json estimate_energy_from_cpu(const std::vector<dtx::Dict>& rows, const std::vector<std::uint64_t>& pids,
                                        double tick_seconds, CpuTimeMarks& marks) {
  std::unordered_set<std::uint64_t> wanted(pids.begin(), pids.end());
  nlohmann::json out = nlohmann::json::object();
  for (const dtx::Dict& row : rows) {
    auto pid = row_pid(row.find("pid"));
    if (!pid || !wanted.contains(*pid)) continue;
    auto cpu = cpu_time(row.find(kCpuTimeAttribute));
    if (!cpu) continue;
    auto prev_it = marks.find(*pid);
    std::optional<CpuTimeMark> prev;
    // Copied before the next statement overwrites the mark, which happens even when no estimate
    // follows.
    if (prev_it != marks.end()) prev = prev_it->second;
    marks[*pid] = {*cpu, tick_seconds};
    if (!prev || prev->cpu > *cpu) continue;
    const double dt = tick_seconds - prev->at;
    if (dt <= 0) continue;
    // From 5000000000 at second 1 to 5500000000 at second 2 the cost is 500000000.
    out[std::to_string(*pid)] = {{"energy.version", kEstimateEnergyVersion}, {"energy.cost", (*cpu - prev->cpu) / dt}};
  }
  return out;
}

}  // namespace tobrin::services::monitor
