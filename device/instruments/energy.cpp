#include "device/instruments/energy.h"

#include "device/dtx/connection.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

namespace {

dtx::Dynamic pid_list(const std::vector<std::uint64_t>& pids) {
  dtx::List list;
  list.reserve(pids.size());
  for (std::uint64_t pid : pids) list.emplace_back(pid);
  return dtx::Dynamic(std::move(list));
}

}  // namespace

EnergyMonitor::EnergyMonitor(InstrumentsConnection& conn)
    : channel_(conn.request_channel(words::kEnergyChannel, std::make_shared<dtx::ChannelMessageQueue>(kEnergyQueue))) {}

Result<void> EnergyMonitor::start_sampling(const std::vector<std::uint64_t>& pids) {
  return channel_->method_call_async(words::kEnergyStartSelector, {pid_list(pids)});
}

Result<void> EnergyMonitor::stop_sampling(const std::vector<std::uint64_t>& pids) {
  return channel_->method_call_async(words::kEnergyStopSelector, {pid_list(pids)});
}

Result<dtx::Dict> EnergyMonitor::sample(const std::vector<std::uint64_t>& pids) {
  const dtx::Message reply = TRY_WRAP(channel_->method_call(words::kEnergySampleSelector,
                                                            {dtx::Dynamic(dtx::Dict{}), pid_list(pids)}),
                                      "instruments: energy sample");
  if (reply.Payload.empty()) return fail("instruments: energy sample: the reply holds nothing");
  if (const dtx::Dict* d = reply.Payload[0].get_if<dtx::Dict>()) return *d;
  return fail("instruments: energy sample: the reply is " + describe(reply.Payload[0]) + ", not a dictionary");
}

}  // namespace tobrin::device::instruments
