// The device-information channel: running processes, hardware and network
// descriptions, the attributes the system monitor can sample, and directory
// listings. Each call waits for its reply under the channel's call limit;
// a failed channel request fails every call, naming the service.
//
// Thread safety: calls may run from several tasks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"

namespace tobrin::device::instruments {

// Microseconds: the zero time (year 1) is out of reach of nanoseconds.
using ProcessTime = std::chrono::sys_time<std::chrono::microseconds>;
// The start of a process the device gave no date for.
inline constexpr ProcessTime kNoStartDate{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

struct RunningProcess {
  bool IsApplication = false;
  std::string Name;
  std::uint64_t Pid = 0;
  std::string RealAppName;
  ProcessTime StartDate = kNoStartDate;
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};

class DeviceInfo {
 public:
  explicit DeviceInfo(InstrumentsConnection& conn);

  // Empty for an empty reply; an error for a reply that is not a list.
  [[nodiscard]] Result<std::vector<RunningProcess>> process_list();
  [[nodiscard]] Result<dtx::Dict> hardware_information();
  [[nodiscard]] Result<dtx::Dict> network_information();
  // As the device sent them (elements not checked).
  [[nodiscard]] Result<dtx::List> system_attributes();
  [[nodiscard]] Result<dtx::List> process_attributes();
  // The texts of the reply's list; empty for an empty or other reply.
  [[nodiscard]] Result<std::vector<std::string>> directory_listing(std::string_view path);

 private:
  [[nodiscard]] Result<dtx::List> attributes(std::string_view selector, std::string_view what);

  dtx::ChannelPtr channel_;
};

// Elements that are not dictionaries are skipped; entries of another kind
// leave their field at zero.
std::vector<RunningProcess> parse_process_entries(const dtx::List& elements);
// The reply's one payload object as a dictionary.
[[nodiscard]] Result<dtx::Dict> parse_info_map(const dtx::Message& reply);

}  // namespace tobrin::device::instruments
