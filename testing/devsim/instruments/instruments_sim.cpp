/*
 * Holds the state from which a simulated device answers instruments calls, and derives sample and
 * trace data from it. The constructor sets up a complete default device, apply_scenario overrides
 * parts of it once from YAML, and sample_processes, sysmon_sample and frame_trace build the data.
 * Sample values are computed from pid, position and sequence number, not from a clock or random
 * source, so a test can work out what it should receive. Shared state is guarded by mu, which some
 * methods lock themselves and others expect the caller to hold; locking it twice on one thread
 * would deadlock.
 */
#include "testing/devsim/instruments/instruments_sim.h"


#include <chrono>

#include "base/strings.h"
#include "device/instruments/instruments_words.h"
#include "testing/devsim/scenario.h"

namespace tobrin::devsim::instruments {

namespace ddtx = device::dtx;
namespace words = device::instruments::words;

// Sets up a device that works without any scenario. The start times cover a whole hour after boot,
// a time with a fraction of a second (5400250 ms is 1 h 30 min and 250 ms) and, with 0, a process
// that reports no start date.
InstrumentsSim::InstrumentsSim() {
  const std::int64_t boot = 1767168000000;  // 2025-12-31 08:00 UTC
  // The scenario's user apps as the apps service lists them: one by the path
  // of its executable, one by its bare name, as devices report either.
  processes = {
      {101, "NotesPlus", "/private/var/containers/Bundle/Application/NotesPlus.app/NotesPlus", true, boot + 3600000},
      {1, "launchd", "/sbin/launchd", false, boot},
      {102, "Chatter", "Chatter", true, boot + 5400250},
      {240, "SpringBoard", "/System/Library/CoreServices/SpringBoard.app/SpringBoard", false, 0},
  };
  hardware.add("numberOfPhysicalCpus", std::uint64_t{6});
  hardware.add("numberOfCpus", std::uint64_t{6});
  hardware.add("hwCPUtype", std::uint64_t{16777228});
  hardware.add("hwCPUsubtype", std::uint64_t{2});
  hardware.add("hwCPU64BitCapable", std::uint64_t{1});
  hardware.add("speedOfCpus", std::uint64_t{0});
  hardware.add("ProcessorTraceState", std::uint64_t{0});
  network.add("en0", "Wi-Fi");
  network.add("pdp_ip0", "Cellular");
  network.add("lo0", "Loopback");
  system_attributes = default_device_system_attributes();
  process_attributes = default_device_process_attributes();
  directories["/var/mobile/Media"] = {"DCIM", "Downloads", "iTunes_Control"};
  set_screenshot(make_png(64, 48));

  // The BSD socket address as raw bytes: its own length, the family, the port with the high byte
  // first (443 is 1, 187), the address, then zeros up to 16 bytes.
  auto sockaddr4 = [](std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    Bytes b = {16, words::kFamilyInet, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    b.insert(b.end(), ip.begin(), ip.end());
    b.resize(16, 0);
    return ddtx::Dynamic(b);
  };
  // The IPv6 form has four zero bytes of flow information before the address and four of scope
  // after it: 8 + 16 + 4 = 28, the length in the first byte.
  auto sockaddr6 = [](std::array<std::uint8_t, 16> ip, std::uint16_t port) {
    Bytes b = {28, words::kFamilyInet6, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0, 0, 0, 0};
    b.insert(b.end(), ip.begin(), ip.end());
    b.resize(28, 0);
    return ddtx::Dynamic(b);
  };
  // Wraps the fields as a message: a two-element list of the kind and the field list.
  auto message = [](std::uint64_t kind, ddtx::List fields) {
    return NetworkScriptEntry{ddtx::Dynamic(ddtx::List{ddtx::Dynamic(kind), ddtx::Dynamic(std::move(fields))})};
  };
  // index names the interface by the number an interface message announced, and serial is what
  // later updates use to refer to this connection. Fields are read by position, so the two zeros
  // must stay in place.
  auto connection = [&](ddtx::Dynamic local, ddtx::Dynamic remote, std::uint64_t index, std::int64_t pid,
                        std::uint64_t serial) {
    return message(words::kConnectionKind, {local, remote, ddtx::Dynamic(index), ddtx::Dynamic(pid),
                                            ddtx::Dynamic(std::uint64_t{0}), ddtx::Dynamic(std::uint64_t{0}),
                                            ddtx::Dynamic(serial)});
  };
  // Slots 0 and 2 hold small counts derived from the totals: rx 15000 gives 16, tx 800 gives 1.
  // Slot 9 carries the connection's serial; the slots not set here stay 0, which keeps the list at
  // its 11 fields.
  auto update = [&](std::uint64_t rx, std::uint64_t tx, std::uint64_t serial) {
    ddtx::List f(11, ddtx::Dynamic(std::uint64_t{0}));
    f[0] = rx / 1000 + 1;
    f[1] = rx;
    f[2] = tx / 1000 + 1;
    f[3] = tx;
    f[9] = serial;
    return message(words::kUpdateKind, std::move(f));
  };
  const std::array<std::uint8_t, 16> local6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> remote6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  // The order is part of the test data. Serial 1001 is updated once before its connection and once
  // after it, and 1003 runs over interface 9 (utun3), so the updates that count are 15000/800 for
  // pid 101 and 42000/3100 for pid 102.
  network_script = {
      update(500, 100, 1001),  // before its connection: dropped
      message(words::kInterfaceKind, {ddtx::Dynamic(std::uint64_t{4}), ddtx::Dynamic("en0")}),
      message(words::kInterfaceKind, {ddtx::Dynamic(std::uint64_t{9}), ddtx::Dynamic("utun3")}),
      connection(sockaddr4({192, 168, 1, 20}, 52344), sockaddr4({17, 253, 144, 10}, 443), 4, 101, 1001),
      connection(sockaddr6(local6, 50000), sockaddr6(remote6, 443), 4, 102, 1002),
      connection(sockaddr4({10, 0, 0, 2}, 6000), sockaddr4({10, 0, 0, 1}, 6001), 9, 240, 1003),
      update(15000, 800, 1001),
      update(42000, 3100, 1002),
      update(900, 900, 1003),  // on the tunnel interface: dropped
  };
}

namespace {

// Converts recursively and keeps the order of entries. A plist kind not handled below becomes an
// empty Dynamic instead of an error.
ddtx::Dynamic dynamic_of(const plist::Value& v) {
  if (const auto* d = v.get_if<plist::Dictionary>()) {
    ddtx::Dict out;
    for (std::size_t i = 0; i < d->size(); ++i) out.add(d->entries[i].key, dynamic_of(d->entries[i].value));
    return ddtx::Dynamic(std::move(out));
  }
  if (const auto* a = v.get_if<plist::Array>()) {
    ddtx::List out;
    for (const plist::Value& e : a->items) out.push_back(dynamic_of(e));
    return ddtx::Dynamic(std::move(out));
  }
  if (const auto* s = v.get_if<plist::String>()) return ddtx::Dynamic(s->value);
  if (const auto* i = v.get_if<plist::Integer>()) {
    // Devices send their counts unsigned.
    return i->is_signed ? ddtx::Dynamic(i->as_signed()) : ddtx::Dynamic(i->value);
  }
  if (const auto* r = v.get_if<plist::Real>()) return ddtx::Dynamic(r->value);
  if (const auto* b = v.get_if<plist::Boolean>()) return ddtx::Dynamic(b->value);
  if (const auto* d = v.get_if<plist::Data>()) return ddtx::Dynamic(d->value);
  return ddtx::Dynamic();
}

Result<ddtx::Dynamic> setting(const YAML::Node& n) { return dynamic_of(TRY(yaml_to_plist(n))); }

// The pointer refers into v, so v must outlive its use; callers keep the converted setting in a
// named local for that reason. key serves only the error text.
template <class T>
Result<const T*> setting_as(const ddtx::Dynamic& v, std::string_view key) {
  if (const T* t = v.get_if<T>()) return t;
  return fail("devsim instruments: \"" + std::string(key) + "\" has the wrong kind");
}

}  // namespace

// The flag is set before the settings are looked at, so an empty or failing first call also uses
// up the one chance, and later calls return success without changes. The lock is held throughout,
// and conversion errors that yaml-cpp throws come back as a failed Result.
Result<void> InstrumentsSim::apply_scenario(const YAML::Node& settings) {
  std::lock_guard lock(mu);
  if (scenario_applied) return {};
  scenario_applied = true;
  if (!settings || !settings.IsMap()) return {};
  try {
    return apply_settings(settings);
  } catch (const YAML::Exception& e) {
    return fail(std::string("devsim instruments: scenario settings: ") + e.what());
  }
}

// An absent key leaves its default alone, while a given list or dictionary replaces the default
// whole rather than merging with it. Settings apply one by one, so those before a failing one stay
// in effect.
Result<void> InstrumentsSim::apply_settings(const YAML::Node& settings) {
  if (const YAML::Node n = settings["processes"]) {
    const ddtx::Dynamic v = TRY(setting(n));
    processes.clear();
    for (const ddtx::Dynamic& e : *TRY(setting_as<ddtx::List>(v, "processes"))) {
      const ddtx::Dict* d = TRY(setting_as<ddtx::Dict>(e, "processes"));
      SimProcess p;
      // A missing field, or one that is not a string, reads as empty, so an incomplete entry still
      // makes a process.
      auto text = [&](std::string_view k) {
        const ddtx::Dynamic* f = d->find(k);
        return f && f->is<std::string>() ? f->as<std::string>() : std::string();
      };
      // Accepts both integer kinds, because dynamic_of keeps signed numbers signed. A negative
      // value wraps here and is restored by the cast back to signed for start_unix_ms.
      auto number = [&](std::string_view k) -> std::uint64_t {
        const ddtx::Dynamic* f = d->find(k);
        if (f == nullptr) return 0;
        if (const auto* u = f->get_if<std::uint64_t>()) return *u;
        if (const auto* i = f->get_if<std::int64_t>()) return static_cast<std::uint64_t>(*i);
        return 0;
      };
      p.pid = number("pid");
      p.name = text("name");
      p.real_app_name = text("real_app_name");
      const ddtx::Dynamic* app = d->find("is_application");
      p.is_application = app && app->is<bool>() && app->as<bool>();
      p.start_unix_ms = static_cast<std::int64_t>(number("start_unix_ms"));
      processes.push_back(std::move(p));
    }
  }
  // The pairs hold pointers to the members, so the assignment through target changes the simulator
  // itself although key and target are copies.
  for (auto [key, target] : {std::pair{"hardware", &hardware}, std::pair{"network", &network}}) {
    if (const YAML::Node n = settings[key]) {
      const ddtx::Dynamic v = TRY(setting(n));
      *target = *TRY(setting_as<ddtx::Dict>(v, key));
    }
  }
  for (auto [key, target] : {std::pair{"system_attributes", &system_attributes},
                             std::pair{"process_attributes", &process_attributes}}) {
    if (const YAML::Node n = settings[key]) {
      const ddtx::Dynamic v = TRY(setting(n));
      *target = *TRY(setting_as<ddtx::List>(v, key));
    }
  }
  if (const YAML::Node n = settings["directories"]) {
    directories.clear();
    for (const auto& entry : n) {
      std::vector<std::string> names;
      for (const auto& name : entry.second) names.push_back(name.as<std::string>());
      directories[entry.first.as<std::string>()] = std::move(names);
    }
  }
  if (const YAML::Node n = settings["screenshot"]) {
    // Both sizes are required: as<> throws on a missing one, which apply_scenario turns into an
    // error.
    set_screenshot(make_png(n["width"].as<std::uint32_t>(), n["height"].as<std::uint32_t>()));
  }
  if (const YAML::Node n = settings["large_reply"]) large_reply = n.as<std::size_t>();
  if (const YAML::Node n = settings["compress_large"]) compress_large = n.as<bool>();
  if (const YAML::Node n = settings["sample_rate_hz"]) sample_rate_hz = n.as<int>();
  if (const YAML::Node n = settings["sample_processes"]) sample_processes = n.as<std::size_t>();
  if (const YAML::Node n = settings["graphics_messages"]) graphics_messages = n.as<std::size_t>();
  if (const YAML::Node n = settings["frame_intervals_ms"]) {
    // All intervals go into a single trace message that replaces earlier ones: three intervals
    // give 1 + 2 * 3 = 7 records, 448 bytes.
    trace_messages = {frame_trace(n.as<std::vector<double>>())};
  }
  if (const YAML::Node n = settings["energy_pids"]) {
    for (auto pid : n.as<std::vector<std::uint64_t>>()) energy_pids.insert(pid);
  }
  if (const YAML::Node n = settings["energy_fail_after"]) energy_fail_after = n.as<std::size_t>();
  if (const YAML::Node n = settings["refused_channels"]) {
    for (auto name : n.as<std::vector<std::string>>()) refused_channels.insert(name);
  }
  return {};
}

// Returns copies in call order, so the result stays usable after the caller releases mu and calls
// grows.
std::vector<dtx::HostCall> InstrumentsSim::calls_of(std::string_view selector) {
  std::vector<dtx::HostCall> out;
  for (const auto& c : calls) {
    if (c.selector == selector) out.push_back(c);
  }
  return out;
}

// Only the leading digits count: "17.4.1" gives 17, and an empty version gives 0 and so the oldest
// name. The ranges do not overlap and leave no gap, so a version offers exactly one of the three
// names; an unknown name is refused.
bool offers_service(std::string_view product_version, std::string_view service) {
  std::int64_t major = 0;
  for (char c : product_version) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
  }
  if (service == words::kRemoteServerService) return major < 14;
  if (service == words::kSecureProxyService) return major >= 14 && major < 17;
  if (service == words::kServiceHubService) return major >= 17;
  return false;
}

// The order matters, since sysmon_sample computes a value from its position here: vmFreeCount gets
// 1000 plus the sequence number, vmUsedCount 2000 plus it.
ddtx::List default_device_system_attributes() {
  ddtx::List out;
  for (const char* n : {"vmFreeCount", "vmUsedCount", "vmWireCount", "vmCompressorPageCount", "vmIntPageCount",
                        "vmPurgeableCount", "vmExtPageCount", "physMemSize", "diskBytesRead", "diskBytesWritten",
                        "__vmSwapUsage"}) {
    out.emplace_back(n);
  }
  return out;
}

// Dropping the cached archive makes the next screenshot_archive encode the new image. A reply
// still holding the old archive keeps it alive through its shared pointer.
void InstrumentsSim::set_screenshot(Bytes png) {
  screenshot_ = std::move(png);
  screenshot_archive_.reset();
}

// Encodes on first use and then hands out the same bytes. A failure caches nothing, so the next
// call tries again.
Result<std::shared_ptr<const Bytes>> InstrumentsSim::screenshot_archive() {
  if (!screenshot_archive_) {
    screenshot_archive_ = std::make_shared<const Bytes>(TRY(dtx::device_archive(ddtx::Dynamic(screenshot_))));
  }
  return screenshot_archive_;
}

// The source is swapped under the lock, so connections that fetch a token afterwards are not
// stopped by this call. The stop is requested after unlocking because stop callbacks run on this
// thread, and one that locks mu would deadlock.
void InstrumentsSim::hang_up() {
  std::stop_source old;
  {
    std::lock_guard lock(mu);
    old = std::exchange(hang_up_, std::stop_source());
  }
  old.request_stop();
}

std::stop_token InstrumentsSim::hang_up_token() {
  std::lock_guard lock(mu);
  return hang_up_.get_token();
}

// Writes 1 + 2n records for n intervals, with the tick in bytes 0 to 7 and the id in bytes 48 to
// 51, both little-endian. One interval of 10 ms from tick 1000000 gives a frame at 1000000, the
// other record at 1000007 and a frame at 1240000.
Bytes frame_trace(const std::vector<double>& intervals_ms, std::uint64_t start) {
  auto record = [](Bytes& out, std::uint64_t at, std::uint32_t debug_id) {
    Bytes r(64, 0);
    for (int i = 0; i < 8; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(at >> (8 * i));
    for (int i = 0; i < 4; ++i) r[48 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(debug_id >> (8 * i));
    out.insert(out.end(), r.begin(), r.end());
  };
  constexpr std::uint32_t kFrame = (0x31u << 24) | (0x80u << 16) | (0xc6u << 2);
  // Shares its upper bytes with kFrame and differs only in the code above the lowest two bits, so
  // a reader that checks less than that mistakes it for a frame.
  constexpr std::uint32_t kOther = (0x31u << 24) | (0x80u << 16) | (0xc7u << 2);
  Bytes out;
  // The position is summed as a double and cut to whole ticks only when written, so fractions of a
  // tick do not add up over many intervals.
  double at = static_cast<double>(start);
  record(out, start, kFrame);
  for (double ms : intervals_ms) {
    record(out, static_cast<std::uint64_t>(at) + 7, kOther);
    at += ms * 24000.0;  // ticks of a 24 MHz clock
    record(out, static_cast<std::uint64_t>(at), kFrame);
  }
  return out;
}

ddtx::List default_device_process_attributes() {
  ddtx::List out;
  for (const char* n : {"pid", "name", "cpuUsage", "physFootprint", "memResidentSize", "memVirtualSize", "memAnon",
                        "diskBytesRead", "diskBytesWritten", "threadCount", "cpuTotalUser"}) {
    out.emplace_back(n);
  }
  return out;
}

// A count of 2 gives pids 300 and 301 and ignores the process list, launched processes included.
// The result is a copy, independent of later changes to the state.
std::vector<SimProcess> sample_processes(const InstrumentsSim& state) {
  if (state.sample_processes == 0) return state.processes;
  std::vector<SimProcess> out;
  for (std::size_t i = 0; i < state.sample_processes; ++i) {
    out.push_back({300 + i, "process-" + std::to_string(300 + i), "/usr/libexec/process-" + std::to_string(300 + i),
                   false, 0});
  }
  return out;
}

namespace {

ddtx::Dynamic process_value(const std::string& attribute, const SimProcess& p, std::uint64_t sequence) {
  if (attribute == "pid") return ddtx::Dynamic(p.pid);
  if (attribute == "name") return ddtx::Dynamic(p.name);
  // Stays between 0.0 and 9.9: pid 101 at sequence 0 gives 707 % 100 = 7, so 0.7, and each sample
  // adds 0.1 until it wraps.
  if (attribute == "cpuUsage") return ddtx::Dynamic(static_cast<double>((p.pid * 7 + sequence) % 100) / 10.0);
  // Sent signed, unlike the other integers here, and always from 1 to 17: pid 101 gives 101 % 17 +
  // 1 = 17.
  if (attribute == "threadCount") return ddtx::Dynamic(static_cast<std::int64_t>(p.pid % 17 + 1));
  // Nanoseconds of CPU time: 50 ms more with every sample.
  if (attribute == "cpuTotalUser") return ddtx::Dynamic(p.pid * 1000 + sequence * 50000000);
  // Every other attribute gets this value, so two of them are equal within one process row: pid
  // 101 at sequence 0 gives 102 * 4096 = 417792.
  return ddtx::Dynamic((p.pid + 1) * 4096 + sequence);
}

}  // namespace

// Takes no lock while reading the attribute lists. The rows come from processes, not
// state.processes, so the caller decides between the real list and the made-up one.
ddtx::Dynamic sysmon_sample(const InstrumentsSim& state, std::uint64_t sequence, const std::vector<SimProcess>& processes) {
  ddtx::Dict loads;
  loads.add(std::string(words::kTotalLoadKey), 25.0 + static_cast<double>(sequence % 10));
  loads.add(std::string(words::kUserLoadKey), 15.0);
  loads.add(std::string(words::kSystemLoadKey), 8.5);
  loads.add(std::string(words::kNiceLoadKey), 0.5);
  ddtx::List per_cpu;
  // Loads of 0, 10 and so on up to 50. The six entries match the CPU counts in the row below and
  // the default hardware description.
  for (int cpu = 0; cpu < 6; ++cpu) {
    ddtx::Dict c;
    c.add(std::string(words::kTotalLoadKey), 10.0 * cpu);
    per_cpu.emplace_back(std::move(c));
  }
  ddtx::List system;
  // One value per configured attribute, matched by position alone: at sequence 3 the second
  // attribute gets 2003.
  for (std::size_t i = 0; i < state.system_attributes.size(); ++i) {
    system.emplace_back(static_cast<std::uint64_t>((i + 1) * 1000 + sequence));
  }
  ddtx::Dict system_row;
  // Even sequence numbers use the first row type and odd ones the alternative, so two consecutive
  // samples exercise both.
  system_row.add(std::string(words::kTypeKey),
                 sequence % 2 == 0 ? words::kSystemRowType : words::kSystemRowTypeAlt);
  system_row.add(std::string(words::kCpuCountKey), std::uint64_t{6});
  system_row.add(std::string(words::kEnabledCpusKey), std::uint64_t{6});
  system_row.add(std::string(words::kEndTimeKey), 1000000 + sequence * 41666);
  system_row.add(std::string(words::kCpuUsageKey), std::move(loads));
  system_row.add(std::string(words::kPerCpuKey), std::move(per_cpu));
  system_row.add(std::string(words::kSystemValuesKey), std::move(system));
  ddtx::Dict table;
  for (const SimProcess& p : processes) {
    ddtx::List values;
    for (const ddtx::Dynamic& a : state.process_attributes) {
      const std::string* name = a.get_if<std::string>();
      // An attribute that is not a string still gets a 0, because leaving it out would shift the
      // values after it to the wrong names.
      values.push_back(name ? process_value(*name, p, sequence) : ddtx::Dynamic(std::uint64_t{0}));
    }
    // Rows are keyed by the pid as decimal text, so pid 101 is found under "101".
    table.add(std::to_string(p.pid), std::move(values));
  }
  ddtx::Dict process_row;
  process_row.add(std::string(words::kTypeKey), words::kProcessRowType);
  process_row.add(std::string(words::kProcessTableKey), std::move(table));
  return ddtx::Dynamic(ddtx::List{ddtx::Dynamic(std::move(system_row)), ddtx::Dynamic(std::move(process_row))});
}

}  // namespace tobrin::devsim::instruments
