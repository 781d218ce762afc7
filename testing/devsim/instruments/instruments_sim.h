// The simulated device's instruments service on the DTX peer: the channels
// of the instruments clients, fed by per-device state that tests reach as
// SimDevice::extension<InstrumentsSim>().
//
// Which name a device offers follows its ProductVersion: below 14 the old
// name (TLS for the handshake only), 14 to 16 the secure proxy name (TLS),
// 17 and later the service hub, through the device's tunnel only.
//
// Channels: device information (processes, hardware and network
// descriptions, attribute lists, directories); process control (a launch
// adds a process of the app, a kill removes it, observing sends output as
// text and as archived text); the system monitor (records each
// configuration, streams system rows 41/43 and a process row for every
// process at `sample_rate_hz` after "start" until "stop"); graphics and
// core profile (a few messages after their start); networking (its script
// of interfaces, connections and updates after "startMonitoring"); energy
// (a reply dictionary per sample); the screenshot (the PNG, fragmented or
// compressed when it is large); location simulation (the position kept).
// Faults: refused channels, silence or a hang-up at the n-th call, a fault
// notice for a channel once it is granted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/bytes.h"
#include "base/result.h"
#include "device/dtx/dynamic.h"
#include "testing/devsim/dtx/dtx_peer.h"
#include "testing/devsim/services/png.h"

namespace tobrin::devsim::instruments {

struct SimProcess {
  std::uint64_t pid = 0;
  std::string name;
  std::string real_app_name;  // the executable's path
  bool is_application = false;
  std::int64_t start_unix_ms = 0;  // 0: no start date
};

struct NetworkScriptEntry {
  device::dtx::Dynamic message;  // the first payload object as the device sends it
};

struct InstrumentsSim {
  InstrumentsSim();
  // Lays a scenario's settings of the service over the defaults (once per
  // device; later calls do nothing):
  //   processes: [{pid: 101, name: NotesPlus, real_app_name: /path, is_application: true,
  //                start_unix_ms: 1767171600000}]
  //   hardware: {numberOfCpus: 6}      network: {en0: Wi-Fi}
  //   system_attributes: [vmFreeCount]  process_attributes: [pid, name]
  //   directories: {/var/mobile/Media: [DCIM]}
  //   sample_rate_hz: 10                sample_processes: 100
  //   screenshot: {width: 2048, height: 2048}  (a PNG of that size)
  //   large_reply: 65536                compress_large: false
  //   graphics_messages: 3 (0: until stopped)
  //   frame_intervals_ms: [16.7, 16.7, 100]  (core profile: one frame record each)
  //   energy_pids: [200]  (the pids energy replies name; none: every pid asked)
  //   energy_fail_after: 0  (samples answered before each later one fails; 0: never)
  //   refused_channels: [com.apple.instruments.server.services.networking]
  [[nodiscard]] Result<void> apply_scenario(const YAML::Node& settings);
  // Ends every instruments connection of the device, as an unplugged cable does.
  void hang_up();
  std::stop_token hang_up_token();

  std::mutex mu;
  bool scenario_applied = false;
  std::vector<SimProcess> processes;
  std::uint64_t next_pid = 2000;
  device::dtx::Dict hardware;
  device::dtx::Dict network;
  device::dtx::List system_attributes;
  device::dtx::List process_attributes;
  std::map<std::string, std::vector<std::string>> directories;
  // The PNG a screenshot answers (under mu). Its reply's archive is made
  // once per image, outside the calls: encoding is not the host's cost.
  const Bytes& screenshot() const { return screenshot_; }
  void set_screenshot(Bytes png);
  [[nodiscard]] Result<std::shared_ptr<const Bytes>> screenshot_archive();
  std::size_t large_reply = 64 * 1024;  // replies above it go out in fragments of this size
  bool compress_large = false;          // ... or compressed instead
  std::optional<std::pair<double, double>> location;  // latitude, longitude
  int sample_rate_hz = 10;
  std::size_t sample_processes = 0;  // rows per process sample; 0: one per process above
  std::vector<NetworkScriptEntry> network_script;
  std::size_t graphics_messages = 3;
  // Core profile: the trace messages after "start", one byte string each;
  // empty: two 64-byte fillers.
  std::vector<Bytes> trace_messages;
  std::set<std::uint64_t> energy_pids;
  std::size_t energy_fail_after = 0;
  std::size_t energy_samples = 0;
  bool launched_exit_at_once = false;  // a launch answers its pid but lists no process
  // Replaces the launch's reply (absent: an empty reply); nullopt: the new pid.
  std::optional<device::dtx::Dynamic> launch_reply;

  // Faults.
  std::set<std::string> refused_channels;
  std::set<std::string> cancelled_channels;  // a fault notice right after the grant
  std::optional<dtx::Fault> fault;
  int fault_after_calls = 0;

  // What the host did.
  std::vector<dtx::HostCall> calls;  // every method call, channel requests included
  std::vector<device::dtx::Dynamic> sysmon_configs;
  std::size_t samples_sent = 0;
  std::size_t connections = 0;

  // Calls of `selector` so far (under mu).
  std::vector<dtx::HostCall> calls_of(std::string_view selector);

 private:
  Bytes screenshot_;
  std::shared_ptr<const Bytes> screenshot_archive_;
  std::stop_source hang_up_;
  [[nodiscard]] Result<void> apply_settings(const YAML::Node& settings);  // under mu
};

// The version rule of the three names.
bool offers_service(std::string_view product_version, std::string_view service);

// The default system and process attribute names the device reports.
device::dtx::List default_device_system_attributes();
device::dtx::List default_device_process_attributes();
// One sample message's payload object: a system row (41 or 43 alternating
// with `sequence`) and a process row for `processes`.
device::dtx::Dynamic sysmon_sample(const InstrumentsSim& state, std::uint64_t sequence,
                                   const std::vector<SimProcess>& processes);
// The process rows the monitor streams: the process list, or `n` made-up
// processes when n > 0.
std::vector<SimProcess> sample_processes(const InstrumentsSim& state);
// 64-byte trace records: a frame record per interval (24 MHz ticks), each
// followed by a record of another class, the first frame at tick `start`.
Bytes frame_trace(const std::vector<double>& intervals_ms, std::uint64_t start = 1000000);
// A PNG of `width` x `height` (grey, stored blocks).
inline Bytes make_png(std::uint32_t width, std::uint32_t height) { return services::make_png(width, height); }

}  // namespace tobrin::devsim::instruments
