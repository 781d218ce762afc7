#include "device/instruments/sysmon_tap.h"

#include "base/log.h"
#include "device/instruments/device_info.h"
#include "device/instruments/instruments_words.h"

namespace tobrin::device::instruments {

class SysmonTap::Dispatcher final : public dtx::MessageDispatcher {
 public:
  Dispatcher(std::vector<std::string> system_names, std::vector<std::string> process_names, std::stop_token closed)
      : system_names(std::move(system_names)),
        process_names(std::move(process_names)),
        names(this->system_names, this->process_names),
        cpu(kSysmonQueue, closed),
        system(kSysmonQueue, std::move(closed)) {}

  void dispatch(const dtx::Message& message) override { publish(message, nullptr); }
  void dispatch_owned(dtx::Message&& message) override {
    publish(message, message.Payload.empty() ? nullptr : message.Payload[0].get_if<dtx::List>());
  }

  const std::vector<std::string> system_names;
  const std::vector<std::string> process_names;
  const SampleNames names;
  Subscribers<CPUUsageSample> cpu;
  Subscribers<SystemSamplePtr> system;

 private:
  // `owned_rows`: the message's rows, when it is given up.
  void publish(const dtx::Message& message, dtx::List* owned_rows) {
    auto usage = decode_cpu_usage(message);  // before the rows give their values up
    if (!message.Payload.empty()) {
      if (const dtx::List* rows = message.Payload[0].get_if<dtx::List>()) {
        SystemSamplePtr sample = owned_rows ? decode_system_sample(std::move(*owned_rows), names)
                                            : decode_system_sample(*rows, system_names, process_names);
        if (sample) system.publish(sample);
      }
    }
    if (!usage) return;
    if (log::min_level() <= log::Level::kDebug) {
      log::debug("instruments: cpu usage", {{"total", std::to_string(usage->SystemCPUUsage.CPU_TotalLoad)}});
    }
    cpu.publish(*usage);
  }
};

namespace {

std::vector<std::string> texts_of(const dtx::List& list) {
  std::vector<std::string> out;
  for (const dtx::Dynamic& v : list) {
    if (const std::string* s = v.get_if<std::string>()) out.push_back(*s);
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<SysmonTap>> SysmonTap::start(const Context& ctx, InstrumentsConnection& conn,
                                                    std::int64_t update_rate) {
  (void)ctx;  // the calls wait under the channel's own limit
  auto started = [&]() -> Result<std::unique_ptr<SysmonTap>> {
    DeviceInfo info(conn);
    const dtx::List system = TRY_WRAP(info.system_attributes(), "instruments: sysmon system attributes");
    const dtx::List process = TRY_WRAP(info.process_attributes(), "instruments: sysmon process attributes");
    auto dispatcher = std::make_shared<Dispatcher>(texts_of(system), texts_of(process), conn.conn().closed_token());
    std::unique_ptr<SysmonTap> tap(new SysmonTap(dispatcher));
    conn.conn().set_message_dispatcher(dispatcher);
    tap->channel_ = conn.request_channel(words::kSysmonChannel, dispatcher);
    dtx::Dict config;
    config.add(std::string(words::kUpdateRateKey), update_rate);
    config.add(std::string(words::kBufferModeKey), std::int64_t{0});
    config.add(std::string(words::kProcessAttributesKey), process);
    config.add(std::string(words::kSystemAttributesKey), system);
    config.add(std::string(words::kCpuUsageOptionKey), true);
    config.add(std::string(words::kFootprintOptionKey), true);
    config.add(std::string(words::kSampleIntervalKey), words::kSampleInterval);
    TRY_WRAP(tap->channel_->method_call(words::kSetConfigSelector, {dtx::Dynamic(config)}),
             "instruments: sysmon configuration");
    TRY_WRAP(tap->channel_->method_call_async(words::kStartSelector), "instruments: sysmon start");
    return tap;
  };
  auto tap = started();
  if (!tap) conn.close();
  return tap;
}

Result<void> SysmonTap::stop() { return channel_->method_call_async(words::kStopSelector); }

SubscriberQueue<CPUUsageSample> SysmonTap::receive_cpu_usage(const Context& ctx) {
  return dispatcher_->cpu.subscribe(ctx);
}

SubscriberQueue<SystemSamplePtr> SysmonTap::receive_system_sample(const Context& ctx) {
  return dispatcher_->system.subscribe(ctx);
}

const std::vector<std::string>& SysmonTap::system_attributes() const { return dispatcher_->system_names; }
const std::vector<std::string>& SysmonTap::process_attributes() const { return dispatcher_->process_names; }

}  // namespace tobrin::device::instruments
