#include "device/instruments/network.h"

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>

#include "device/dtx/dtx_words.h"
#include "device/instruments/instruments_words.h"

namespace tobrin::device::instruments {

namespace {

std::uint64_t u64_at(const dtx::List& fields, std::size_t i) {
  const auto* v = fields[i].get_if<std::uint64_t>();
  return v ? *v : 0;
}

// A device's archive gives every non-negative integer as unsigned, so a
// process identifier of the signed kind would never arrive: both kinds count.
std::int64_t i64_at(const dtx::List& fields, std::size_t i) {
  if (const auto* v = fields[i].get_if<std::int64_t>()) return *v;
  const auto* u = fields[i].get_if<std::uint64_t>();
  return u && *u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(*u) : 0;
}

// Bytes, or the data member of an archived data object that arrived as a
// dictionary.
ByteView address_bytes(const dtx::Dynamic& v) {
  if (const Bytes* b = v.get_if<Bytes>()) return *b;
  if (const dtx::Dict* d = v.get_if<dtx::Dict>()) {
    if (const dtx::Dynamic* data = d->find(dtx::words::kDataKey)) {
      if (const Bytes* b = data->get_if<Bytes>()) return *b;
    }
  }
  return {};
}

bool matched_name(const std::string& name) {
  for (std::string_view prefix : words::kUnmatchedInterfacePrefixes) {
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

template <class Map, class Key>
void decrement(Map& m, const Key& k) {
  auto it = m.find(k);
  if (it != m.end() && --it->second == 0) m.erase(it);
}

}  // namespace

std::optional<SocketAddress> socket_address_ip(ByteView b) {
  if (b.size() < 4) return std::nullopt;
  SocketAddress out;
  out.port = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  char text[INET6_ADDRSTRLEN] = {};
  if (b[1] == words::kFamilyInet) {
    if (b.size() < 8) return std::nullopt;
    if (inet_ntop(AF_INET, b.data() + 4, text, sizeof text) == nullptr) return std::nullopt;
  } else if (b[1] == words::kFamilyInet6) {
    if (b.size() < 24) return std::nullopt;
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const bool mapped = std::memcmp(b.data() + 8, kMappedPrefix, sizeof kMappedPrefix) == 0;
    const char* ok = mapped ? inet_ntop(AF_INET, b.data() + 20, text, sizeof text)
                            : inet_ntop(AF_INET6, b.data() + 8, text, sizeof text);
    if (ok == nullptr) return std::nullopt;
  } else {
    return std::nullopt;
  }
  out.address = text;
  return out;
}

void NetworkDecoder::add_interface(const NetworkInterfaceInfo& info) {
  if (interfaces_.size() == kMaxKnownInterfaces) {
    const NetworkInterfaceInfo& old = interfaces_.front();
    if (matched_name(old.Name)) decrement(matchable_interfaces_, old.InterfaceIndex);
    interfaces_.pop_front();
  }
  interfaces_.push_back(info);
  if (matched_name(info.Name)) ++matchable_interfaces_[info.InterfaceIndex];
}

void NetworkDecoder::add_connection(const NetworkConnectionInfo& info) {
  if (connections_.size() == kMaxKnownConnections) {
    const NetworkConnectionInfo& old = connections_.front();
    auto it = connections_by_serial_.find(old.SerialNumber);
    if (it != connections_by_serial_.end()) {
      decrement(it->second, old.InterfaceIndex);
      if (it->second.empty()) connections_by_serial_.erase(it);
    }
    connections_.pop_front();
  }
  connections_.push_back(info);
  ++connections_by_serial_[info.SerialNumber][info.InterfaceIndex];
}

bool NetworkDecoder::matches(std::uint64_t serial) const {
  auto it = connections_by_serial_.find(serial);
  if (it == connections_by_serial_.end()) return false;
  for (const auto& [index, n] : it->second) {
    if (matchable_interfaces_.contains(index)) return true;
  }
  return false;
}

std::optional<NetworkEvent> NetworkDecoder::decode(const dtx::Dynamic& v) {
  const dtx::List* message = v.get_if<dtx::List>();
  if (message == nullptr || message->size() != 2) return std::nullopt;
  const auto* kind = (*message)[0].get_if<std::uint64_t>();
  const dtx::List* fields = (*message)[1].get_if<dtx::List>();
  if (kind == nullptr || fields == nullptr) return std::nullopt;
  NetworkEvent event;
  if (*kind == words::kInterfaceKind) {
    if (fields->size() < 2) return std::nullopt;
    NetworkInterfaceInfo info;
    info.InterfaceIndex = u64_at(*fields, 0);
    if (const std::string* name = (*fields)[1].get_if<std::string>()) info.Name = *name;
    add_interface(info);
    event.Interface = std::make_shared<const NetworkInterfaceInfo>(std::move(info));
  } else if (*kind == words::kConnectionKind) {
    if (fields->size() < 7) return std::nullopt;
    NetworkConnectionInfo info;
    if (auto local = socket_address_ip(address_bytes((*fields)[0]))) {
      info.LocalAddr = local->address;
      info.LocalPort = local->port;
    }
    if (auto remote = socket_address_ip(address_bytes((*fields)[1]))) {
      info.RemoteAddr = remote->address;
      info.RemotePort = remote->port;
    }
    info.InterfaceIndex = u64_at(*fields, 2);
    info.Pid = i64_at(*fields, 3);
    info.SerialNumber = u64_at(*fields, 6);
    add_connection(info);
    event.Connection = std::make_shared<const NetworkConnectionInfo>(std::move(info));
  } else if (*kind == words::kUpdateKind) {
    if (fields->size() < 11) return std::nullopt;
    NetworkUpdate update;
    update.RxPackets = u64_at(*fields, 0);
    update.RxBytes = u64_at(*fields, 1);
    update.TxPackets = u64_at(*fields, 2);
    update.TxBytes = u64_at(*fields, 3);
    update.ConnectionSerial = u64_at(*fields, 9);
    update.Timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    if (!matches(update.ConnectionSerial)) return std::nullopt;
    event.Update = std::make_shared<const NetworkUpdate>(update);
  } else {
    return std::nullopt;
  }
  return event;
}

class NetworkMonitor::Dispatcher final : public dtx::MessageDispatcher {
 public:
  explicit Dispatcher(std::stop_token closed) : subscribers(kNetworkQueue, std::move(closed)) {}
  void dispatch(const dtx::Message& message) override {
    if (message.Payload.empty()) return;
    std::optional<NetworkEvent> event;
    {
      std::lock_guard lock(mu_);
      event = decoder_.decode(message.Payload[0]);
    }
    if (event) subscribers.publish(*event);
  }
  Subscribers<NetworkEvent> subscribers;

 private:
  std::mutex mu_;
  NetworkDecoder decoder_;
};

NetworkMonitor::NetworkMonitor(InstrumentsConnection& conn)
    : dispatcher_(std::make_shared<Dispatcher>(conn.conn().closed_token())) {
  conn.conn().set_message_dispatcher(dispatcher_);
  channel_ = conn.request_channel(words::kNetworkChannel, dispatcher_);
}

Result<void> NetworkMonitor::start() { return channel_->method_call_async(words::kNetworkStartSelector); }

Result<void> NetworkMonitor::stop() {
  TRY(channel_->method_call(words::kNetworkStopSelector));
  return {};
}

SubscriberQueue<NetworkEvent> NetworkMonitor::receive(const Context& ctx) {
  return dispatcher_->subscribers.subscribe(ctx);
}

}  // namespace tobrin::device::instruments
