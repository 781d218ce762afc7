// The network activity monitor: the device's interfaces, its connections
// (addresses, ports, owning process) and traffic updates per connection,
// decoded into events for the subscribers (queues of kNetworkQueue keeping
// the newest).
//
// An update is given only for a connection announced before it on an
// interface whose name does not begin with "utun" or "anpi". The known
// interfaces and connections are indexed for that match and bounded
// (kMaxKnownInterfaces, kMaxKnownConnections; the oldest go first), so a
// long monitor neither slows the reader nor grows without end.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/context.h"
#include "base/json_record.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"
#include "device/instruments/subscribers.h"

namespace tobrin::device::instruments {

inline constexpr std::size_t kNetworkQueue = 64;
inline constexpr std::size_t kMaxKnownInterfaces = 256;
inline constexpr std::size_t kMaxKnownConnections = 8192;

struct NetworkInterfaceInfo {
  std::uint64_t InterfaceIndex = 0;
  std::string Name;
  friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("InterfaceIndex", &NetworkInterfaceInfo::InterfaceIndex),
                      json_field("Name", &NetworkInterfaceInfo::Name)};
  }
};

struct NetworkConnectionInfo {
  std::uint64_t InterfaceIndex = 0;
  std::int64_t Pid = 0;
  std::uint64_t SerialNumber = 0;
  std::string LocalAddr;
  std::uint16_t LocalPort = 0;
  std::string RemoteAddr;
  std::uint16_t RemotePort = 0;
  friend bool operator==(const NetworkConnectionInfo&, const NetworkConnectionInfo&) = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("InterfaceIndex", &NetworkConnectionInfo::InterfaceIndex),
                      json_field("Pid", &NetworkConnectionInfo::Pid),
                      json_field("SerialNumber", &NetworkConnectionInfo::SerialNumber),
                      json_field("LocalAddr", &NetworkConnectionInfo::LocalAddr),
                      json_field("LocalPort", &NetworkConnectionInfo::LocalPort),
                      json_field("RemoteAddr", &NetworkConnectionInfo::RemoteAddr),
                      json_field("RemotePort", &NetworkConnectionInfo::RemotePort)};
  }
};

struct NetworkUpdate {
  std::uint64_t RxPackets = 0;
  std::uint64_t RxBytes = 0;
  std::uint64_t TxPackets = 0;
  std::uint64_t TxBytes = 0;
  std::uint64_t ConnectionSerial = 0;
  std::int64_t Timestamp = 0;  // seconds since 1970, when it was decoded
  friend bool operator==(const NetworkUpdate&, const NetworkUpdate&) = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("rxPackets", &NetworkUpdate::RxPackets),
                      json_field("rxBytes", &NetworkUpdate::RxBytes),
                      json_field("txPackets", &NetworkUpdate::TxPackets),
                      json_field("txBytes", &NetworkUpdate::TxBytes),
                      json_field("connectionSerial", &NetworkUpdate::ConnectionSerial),
                      json_field("timestamp", &NetworkUpdate::Timestamp)};
  }
};

// Exactly one is set.
struct NetworkEvent {
  std::shared_ptr<const NetworkInterfaceInfo> Interface;
  std::shared_ptr<const NetworkConnectionInfo> Connection;
  std::shared_ptr<const NetworkUpdate> Update;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Interface", &NetworkEvent::Interface),
                      json_field("Connection", &NetworkEvent::Connection),
                      json_field("Update", &NetworkEvent::Update)};
  }
  nlohmann::json to_json() const { return nlohmann::json(to_json_record(*this)); }
};

struct SocketAddress {
  std::string address;
  std::uint16_t port = 0;
};
// A BSD socket address (family 2 or 30); nullopt when the bytes hold none.
std::optional<SocketAddress> socket_address_ip(ByteView bytes);

// The decoding state: what the device announced.
class NetworkDecoder {
 public:
  // The event of one message's first payload object, or nullopt.
  std::optional<NetworkEvent> decode(const dtx::Dynamic& v);

 private:
  void add_interface(const NetworkInterfaceInfo& info);
  void add_connection(const NetworkConnectionInfo& info);
  bool matches(std::uint64_t serial) const;

  std::deque<NetworkInterfaceInfo> interfaces_;
  std::deque<NetworkConnectionInfo> connections_;
  std::map<std::uint64_t, std::size_t> matchable_interfaces_;  // index -> interfaces of a matched name
  std::map<std::uint64_t, std::map<std::uint64_t, std::size_t>> connections_by_serial_;  // serial -> index -> n
};

class NetworkMonitor {
 public:
  explicit NetworkMonitor(InstrumentsConnection& conn);
  // Does not wait.
  [[nodiscard]] Result<void> start();
  // Waits for the device's reply.
  [[nodiscard]] Result<void> stop();
  SubscriberQueue<NetworkEvent> receive(const Context& ctx);

  class Dispatcher;

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
  dtx::ChannelPtr channel_;
};

}  // namespace tobrin::device::instruments
