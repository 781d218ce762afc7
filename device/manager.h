// The device manager: attached devices from the usbmux daemon, attach and
// detach events, and for each device a Device whose dial opens a named
// service (through its tunnel when one is set, else through lockdown).
//
// Every operation opens its own daemon connection(s) and closes them before
// it returns; only a returned stream or session outlives the call, owned by
// the caller. The manager holds no mutable state and may be used from any
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "device/channel.h"
#include "device/errors.h"
#include "device/lockdown.h"
#include "device/pair_record.h"
#include "device/service_conn.h"
#include "device/tls.h"
#include "device/tunnel.h"
#include "device/usbmux.h"

namespace tobrin::device {

struct DeviceProperties {
  std::string name;
  std::string product_type;
  std::string product_version;
  std::string build_version;
  std::string serial_number;
  std::string connection_type;

  // The leading decimal digits of product_version ("17.2.1" gives 17; none gives 0).
  std::int64_t major_version() const;
};

class Device;
// Opens `service` on `device`; `tunnel` is the device's tunnel for this call
// (nullptr: the lockdown road only).
using ServiceDialFunc = std::function<Result<ServiceConnPtr>(const Context& ctx, const Device& device,
                                                             const std::string& service, TunnelPtr tunnel)>;

// One attached device. The tunnel is read and replaced from several threads
// and is guarded; the other fields are set when the Device is made (the
// layer above fills properties before sharing it).
class Device {
 public:
  std::string udid;
  std::int64_t device_id = 0;
  DeviceProperties properties;

  TunnelPtr tunnel() const;
  void set_tunnel(TunnelPtr tunnel);
  void set_dial_func(ServiceDialFunc dial);

  // Through the tunnel first when one is set; kErrNoDialer without a dial function.
  Result<ServiceConnPtr> dial(const Context& ctx, const std::string& service) const;
  // Never through the tunnel (the shared tunnel field is left alone).
  Result<ServiceConnPtr> dial_direct(const Context& ctx, const std::string& service) const;
  // The tunnel directory's services; nullopt without a tunnel.
  std::optional<std::map<std::string, std::int64_t>> list_services() const;

 private:
  mutable std::mutex mu_;
  TunnelPtr tunnel_;
  ServiceDialFunc dial_;
};

using DevicePtr = std::shared_ptr<Device>;

enum class DeviceEventKind : std::int64_t { kAttached = 1, kDetached = 2 };

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::kAttached;
  DevicePtr device;
};

// A running subscription: events on a queue of 8, closed when it ends.
// stop() (any thread, any number of times; also the destructor) ends it and
// joins its threads.
class Subscription {
 public:
  ~Subscription();
  Channel<DeviceEvent>& events() { return *events_; }
  void stop();

 private:
  friend class DeviceManager;
  Subscription() = default;
  std::shared_ptr<Channel<DeviceEvent>> events_;
  std::unique_ptr<CancelScope> scope_;
  std::unique_ptr<UsbmuxConn> mux_;
  std::jthread task_;
  std::once_flag once_;
};

struct DeviceManagerOptions {
  std::string usbmux_address;                     // empty: the candidate list
  std::shared_ptr<PairRecordStore> pair_records;  // may be null
  const Environment* env = nullptr;               // nullptr: the process environment
  // Bounds lockdown exchanges and TLS switches when the caller's context has no deadline.
  std::chrono::milliseconds default_timeout{30000};
  TunnelDialOptions tunnel;
  // When set, counts every connection to the usbmux daemon (for statistics).
  std::shared_ptr<std::atomic<int>> usbmux_connections;
};

class DeviceManager;

// One lockdown session on one device, held for the length of a call: the
// pair record is read once (on the daemon connection that then carries
// lockdown), the session is started once, and every service the call needs
// is started through it, at one more daemon connection each. Its owner closes
// it (or lets it go); services started through it stay open on their own.
// start_service() and the device's dial may be called from several threads.
class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
 public:
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // The session's lockdown client, for values; bind() it to the caller's context.
  LockdownClient& lockdown() { return *lockdown_; }
  const PairRecord& pair_record() const { return record_; }
  // Starts `service` and connects to it, under TLS when the device asks.
  // InvalidService from the device gives an error holding kErrServiceNotFound.
  Result<ServiceConnPtr> start_service(const Context& ctx, const std::string& service);
  // A Device like the session's whose dial starts services through this
  // session (through the device's tunnel first when it carries one). Its
  // dial fails once the session has ended.
  DevicePtr device();
  // Ends the lockdown session; later starts fail.
  void close();

 private:
  friend class DeviceManager;
  DeviceSession(std::shared_ptr<const DeviceManagerOptions> options, const Device& device, PairRecord record,
                std::unique_ptr<LockdownClient> lockdown);
  Result<TlsConfig> tls_config();

  std::shared_ptr<const DeviceManagerOptions> options_;
  std::string udid_;
  std::int64_t device_id_;
  DeviceProperties properties_;
  TunnelPtr tunnel_;
  PairRecord record_;
  std::mutex mu_;  // one lockdown request at a time; guards the two below
  std::unique_ptr<LockdownClient> lockdown_;
  std::optional<TlsConfig> tls_;  // the session's, reused for the services
};

using DeviceSessionPtr = std::shared_ptr<DeviceSession>;

class DeviceManager {
 public:
  explicit DeviceManager(DeviceManagerOptions options);

  // USB devices first, then other or no type, then Network; daemon order within.
  Result<std::vector<DevicePtr>> list() const;
  Result<DevicePtr> get_with_connection(const Context& ctx, const std::string& udid,
                                        const std::string& connection_type) const;
  Result<std::unique_ptr<Subscription>> subscribe(const Context& ctx) const;
  // A lockdown client with a started session; the caller closes it.
  Result<std::unique_ptr<LockdownClient>> open_lockdown(const Context& ctx, const Device& device) const;
  // The same, held as a session that starts the services of one call.
  Result<DeviceSessionPtr> open_session(const Context& ctx, const Device& device) const;
  Result<StreamPtr> open_tcp(const Context& ctx, const Device& device, std::uint16_t port) const;
  // From the store and from the daemon; a missing record counts as deleted.
  Result<void> delete_pair_record(const std::string& udid) const;
  // Reads the serial number into device.properties; failures are only logged.
  void fill_serial_number(const Context& ctx, Device& device) const;

 private:
  struct Started;
  // From the store, else from the daemon over `mux`.
  Result<PairRecord> load_pair_record(UsbmuxConn& mux, const std::string& udid) const;
  // Pair record, lockdown connection and session, on one daemon connection.
  Result<Started> start_lockdown(const Context& ctx, const Device& device) const;
  Result<ServiceConnPtr> dial_lockdown_road(const Context& ctx, const Device& device, const std::string& service) const;
  DevicePtr make_device(std::string udid, std::int64_t device_id) const;

  std::shared_ptr<const DeviceManagerOptions> options_;
};

}  // namespace tobrin::device
