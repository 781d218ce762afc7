#include "device/manager.h"

#include <algorithm>
#include <map>

#include "base/closing.h"
#include "base/log.h"
#include "device/lockdown_protocol.h"
#include "device/usbmux_protocol.h"

namespace tobrin::device {
namespace {

int connection_rank(const std::string& type) {
  if (type == usbmux::kConnectionUSB) return 0;
  if (type == usbmux::kConnectionNetwork) return 2;
  return 1;
}

std::string known_udids(const std::vector<DevicePtr>& devices) {
  std::string out;
  for (const auto& d : devices) {
    const std::string& t = d->properties.connection_type;
    out += " " + d->udid + " (" + (t.empty() ? "?" : t) + ")";
  }
  return out;
}

// While alive, a deadline on `s` (the caller's, else now + fallback).
class ScopedDeadline {
 public:
  ScopedDeadline(Stream& s, const Context& ctx, std::chrono::milliseconds fallback) : s_(s) {
    s_.set_deadline(ctx.has_deadline() ? ctx.deadline() : Clock::now() + fallback);
  }
  ~ScopedDeadline() { s_.set_deadline(Clock::time_point::max()); }

 private:
  Stream& s_;
};

Result<std::unique_ptr<UsbmuxConn>> open_usbmux(const DeviceManagerOptions& options) {
  UsbmuxDialOptions dial;
  dial.env = options.env;
  StreamPtr s = TRY_WRAP(connect_usbmux(options.usbmux_address, dial), "device: connect to the usbmux daemon");
  if (options.usbmux_connections) options.usbmux_connections->fetch_add(1);
  return std::make_unique<UsbmuxConn>(std::move(s));
}

// Through the tunnel when there is one and it knows the service; nullopt:
// take the lockdown road.
std::optional<Result<ServiceConnPtr>> dial_through_tunnel(const DeviceManagerOptions& options, const Context& ctx,
                                                          const std::string& service, const TunnelPtr& tunnel) {
  if (!tunnel) return std::nullopt;
  auto conn = dial_tunnel_service(ctx, *tunnel, service, options.tunnel);
  if (!conn && conn.error().is(kErrServiceNotFound)) return std::nullopt;
  return conn;
}

// The device's refusal of an unknown service, as the error callers test for.
Error service_start_error(const std::string& service, Error cause) {
  const std::string* text = lockdown_error_text(cause);
  if (text == nullptr || *text != lockdown::kErrInvalidService) return cause;
  return Error::wrap(std::string(kErrServiceNotFound.name) + ": \"" + service + "\"", std::move(cause))
      .with_id(kErrServiceNotFound);
}

}  // namespace

// ---- DeviceProperties, Device ----

std::int64_t DeviceProperties::major_version() const {
  std::int64_t v = 0;
  for (char c : product_version) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

TunnelPtr Device::tunnel() const {
  std::lock_guard lock(mu_);
  return tunnel_;
}

void Device::set_tunnel(TunnelPtr tunnel) {
  std::lock_guard lock(mu_);
  tunnel_ = std::move(tunnel);
}

void Device::set_dial_func(ServiceDialFunc dial) {
  std::lock_guard lock(mu_);
  dial_ = std::move(dial);
}

Result<ServiceConnPtr> Device::dial(const Context& ctx, const std::string& service) const {
  ServiceDialFunc dial;
  TunnelPtr tunnel;
  {
    std::lock_guard lock(mu_);
    dial = dial_;
    tunnel = tunnel_;
  }
  if (!dial) return fail(Error(kErrNoDialer));
  return dial(ctx, *this, service, std::move(tunnel));
}

Result<ServiceConnPtr> Device::dial_direct(const Context& ctx, const std::string& service) const {
  ServiceDialFunc dial;
  {
    std::lock_guard lock(mu_);
    dial = dial_;
  }
  if (!dial) return fail(Error(kErrNoDialer));
  return dial(ctx, *this, service, nullptr);
}

std::optional<std::map<std::string, std::int64_t>> Device::list_services() const {
  TunnelPtr t = tunnel();
  if (!t || t->rsd() == nullptr) return std::nullopt;
  return t->rsd()->services();
}

// ---- Subscription ----

Subscription::~Subscription() { stop(); }

void Subscription::stop() {
  std::call_once(once_, [this] {
    if (scope_) scope_->cancel();
    if (mux_) mux_->close();  // also joins the event reader
    if (task_.joinable()) task_.join();
  });
}

// ---- DeviceManager ----

DeviceManager::DeviceManager(DeviceManagerOptions options)
    : options_(std::make_shared<const DeviceManagerOptions>(std::move(options))) {}


DevicePtr DeviceManager::make_device(std::string udid, std::int64_t device_id) const {
  auto d = std::make_shared<Device>();
  d->udid = std::move(udid);
  d->device_id = device_id;
  DeviceManager self = *this;
  d->set_dial_func([self](const Context& ctx, const Device& dev, const std::string& service,
                          TunnelPtr tunnel) -> Result<ServiceConnPtr> {
    if (auto through = dial_through_tunnel(*self.options_, ctx, service, tunnel)) return std::move(*through);
    return self.dial_lockdown_road(ctx, dev, service);
  });
  return d;
}

Result<std::vector<DevicePtr>> DeviceManager::list() const {
  auto mux = TRY(open_usbmux(*options_));
  Closing closing{mux};
  std::vector<UsbmuxDeviceEntry> entries = TRY(mux->list_devices());
  std::vector<DevicePtr> out;
  for (const UsbmuxDeviceEntry& e : entries) {
    DevicePtr d = make_device(e.properties.serial_number, e.device_id);
    d->properties.connection_type = e.properties.connection_type;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DevicePtr& a, const DevicePtr& b) {
    return connection_rank(a->properties.connection_type) < connection_rank(b->properties.connection_type);
  });
  return out;
}

Result<DevicePtr> DeviceManager::get_with_connection(const Context&, const std::string& udid,
                                                     const std::string& connection_type) const {
  std::vector<DevicePtr> all = TRY(list());
  std::vector<DevicePtr> devices;
  for (auto& d : all)
    if (connection_type.empty() || d->properties.connection_type == connection_type) devices.push_back(d);
  if (!udid.empty()) {
    DevicePtr first;
    for (auto& d : devices) {
      if (d->udid != udid) continue;
      if (d->properties.connection_type == usbmux::kConnectionUSB) return d;
      if (!first) first = d;
    }
    if (first) return first;
    return fail(Error(kErrDeviceNotFound, ErrorKind::kNotFound));
  }
  if (devices.empty()) return fail(Error(kErrDeviceNotFound, ErrorKind::kNotFound));
  if (devices.size() == 1) return devices.front();
  DevicePtr usb;
  int usb_count = 0;
  for (auto& d : devices) {
    if (d->properties.connection_type == usbmux::kConnectionUSB) {
      usb = d;
      ++usb_count;
    }
  }
  if (usb_count == 1) return usb;
  return fail("device: " + std::to_string(devices.size()) + " devices match, choose one of:" + known_udids(devices));
}

Result<PairRecord> DeviceManager::load_pair_record(UsbmuxConn& mux, const std::string& udid) const {
  if (options_->pair_records) {
    auto r = options_->pair_records->load(udid);
    if (r || !r.error().is(kErrPairRecordNotFound)) return r;
  }
  Bytes bytes = TRY(mux.read_pair_record(udid));
  return parse_pair_record(udid, bytes);
}

struct DeviceManager::Started {
  PairRecord record;
  std::unique_ptr<LockdownClient> lockdown;
};

Result<DeviceManager::Started> DeviceManager::start_lockdown(const Context& ctx, const Device& device) const {
  TRY(ctx.check());
  auto mux = TRY(open_usbmux(*options_));
  Closing closing{mux};  // unless lockdown took the connection over
  if (ctx.has_deadline()) mux->set_deadline(ctx.deadline());
  PairRecord record = TRY_WRAP(load_pair_record(*mux, device.udid), "device: pair record of " + device.udid);
  auto lockdown = TRY(LockdownClient::connect(*mux, static_cast<std::uint32_t>(device.device_id)));
  // The session start is bounded by the caller's context, or by our own limit
  // when it has no deadline; later requests stay under the caller's deadline.
  lockdown->bind(ctx);
  if (!ctx.has_deadline()) lockdown->set_deadline(Clock::now() + options_->default_timeout);
  TRY(lockdown->start_session(record));
  lockdown->set_deadline(ctx.deadline());
  return Started{std::move(record), std::move(lockdown)};
}

Result<std::unique_ptr<LockdownClient>> DeviceManager::open_lockdown(const Context& ctx, const Device& device) const {
  Started started = TRY(start_lockdown(ctx, device));
  return std::move(started.lockdown);
}

Result<DeviceSessionPtr> DeviceManager::open_session(const Context& ctx, const Device& device) const {
  Started started = TRY(start_lockdown(ctx, device));
  return DeviceSessionPtr(new DeviceSession(options_, device, std::move(started.record), std::move(started.lockdown)));
}

Result<ServiceConnPtr> DeviceManager::dial_lockdown_road(const Context& ctx, const Device& device,
                                                         const std::string& service) const {
  DeviceSessionPtr session = TRY(open_session(ctx, device));
  return session->start_service(ctx, service);
}

// ---- DeviceSession ----

DeviceSession::DeviceSession(std::shared_ptr<const DeviceManagerOptions> options, const Device& device,
                             PairRecord record, std::unique_ptr<LockdownClient> lockdown)
    : options_(std::move(options)),
      udid_(device.udid),
      device_id_(device.device_id),
      properties_(device.properties),
      tunnel_(device.tunnel()),
      record_(std::move(record)),
      lockdown_(std::move(lockdown)),
      tls_(lockdown_->session_tls()) {}

DeviceSession::~DeviceSession() { close(); }

void DeviceSession::close() {
  std::lock_guard lock(mu_);
  if (lockdown_) lockdown_->close();
  lockdown_.reset();
}

Result<TlsConfig> DeviceSession::tls_config() {
  std::lock_guard lock(mu_);
  if (!tls_) tls_ = TRY(host_tls_config(record_));
  return *tls_;
}

Result<ServiceConnPtr> DeviceSession::start_service(const Context& ctx, const std::string& service) {
  auto device_id = static_cast<std::uint32_t>(device_id_);
  StartedService started;
  {
    std::lock_guard lock(mu_);
    if (!lockdown_) return fail("device: the lockdown session of " + udid_ + " has ended");
    lockdown_->bind(ctx);
    if (!ctx.has_deadline()) lockdown_->set_deadline(Clock::now() + options_->default_timeout);
    auto s = lockdown_->start_service(service);
    if (!s) return fail(service_start_error(service, std::move(s).error()));
    started = std::move(*s);
  }
  auto mux = TRY(open_usbmux(*options_));
  Closing closing{mux};  // unless the service took the connection over
  if (ctx.has_deadline()) mux->set_deadline(ctx.deadline());
  StreamPtr stream = TRY_WRAP(mux->connect_device(device_id, started.port), "device: connect to service \"" + service + "\"");
  ServiceConnPtr conn = new_service_conn(std::move(stream));
  if (started.tls) {
    auto config = tls_config();
    if (!config) {
      conn->close();
      return fail(std::move(config).error());
    }
    ScopedDeadline bound(conn->raw_conn(), ctx, options_->default_timeout);
    std::stop_callback<std::function<void()>> on_stop(ctx.token(), [raw = &conn->raw_conn()] { raw->close(); });
    if (auto r = conn->enable_tls(*config); !r) {
      conn->close();
      return fail(std::move(r).error());
    }
  }
  conn->raw_conn().set_deadline(Clock::time_point::max());
  return conn;
}

DevicePtr DeviceSession::device() {
  auto d = std::make_shared<Device>();
  d->udid = udid_;
  d->device_id = device_id_;
  d->properties = properties_;
  d->set_tunnel(tunnel_);
  std::weak_ptr<DeviceSession> weak = weak_from_this();
  d->set_dial_func([weak, options = options_](const Context& ctx, const Device&, const std::string& service,
                                               TunnelPtr tunnel) -> Result<ServiceConnPtr> {
    if (auto through = dial_through_tunnel(*options, ctx, service, tunnel)) return std::move(*through);
    DeviceSessionPtr self = weak.lock();
    if (!self) return fail("device: the lockdown session has ended");
    return self->start_service(ctx, service);
  });
  return d;
}

Result<std::unique_ptr<Subscription>> DeviceManager::subscribe(const Context& ctx) const {
  auto mux = TRY(open_usbmux(*options_));
  std::unique_ptr<Subscription> sub(new Subscription());
  sub->scope_ = std::make_unique<CancelScope>(ctx);
  auto listen = mux->listen(sub->scope_->context());
  if (!listen) {
    sub->scope_->cancel();
    mux->close();
    return fail(std::move(listen).error());
  }
  sub->mux_ = std::move(mux);
  sub->events_ = std::make_shared<Channel<DeviceEvent>>(8);
  sub->task_ = std::jthread([self = *this, ctx2 = sub->scope_->context(), in = *listen, out = sub->events_] {
    struct Close {
      Channel<DeviceEvent>& c;
      ~Close() { c.close(); }
    } closer{*out};
    // Detach events often carry only the device number.
    std::map<std::int64_t, std::string> udids;
    for (;;) {
      auto ev = in.events->pop(ctx2);
      if (!ev || ctx2.done() || in.errors->closed()) return;
      bool detached = ev->message_type == usbmux::kDetached;
      std::string udid = ev->properties.serial_number;
      if (detached) {
        auto it = udids.find(ev->device_id);
        if (udid.empty() && it != udids.end()) udid = it->second;
        if (it != udids.end()) udids.erase(it);
      } else if (!udid.empty()) {
        udids[ev->device_id] = udid;
      }
      DeviceEvent out_ev{detached ? DeviceEventKind::kDetached : DeviceEventKind::kAttached,
                         self.make_device(std::move(udid), ev->device_id)};
      if (!out->push(std::move(out_ev), ctx2)) return;
    }
  });
  return sub;
}

Result<StreamPtr> DeviceManager::open_tcp(const Context& ctx, const Device& device, std::uint16_t port) const {
  auto mux = TRY(open_usbmux(*options_));
  if (ctx.has_deadline()) mux->set_deadline(ctx.deadline());
  auto s = mux->connect_device(static_cast<std::uint32_t>(device.device_id), port);
  if (!s) {
    mux->close();
    return fail_wrap("device: connect to device port " + std::to_string(port), std::move(s).error());
  }
  return std::move(*s);
}

Result<void> DeviceManager::delete_pair_record(const std::string& udid) const {
  if (udid.empty()) return fail("device: empty device identifier");
  std::optional<Error> store_error;
  if (options_->pair_records) {
    auto r = options_->pair_records->remove(udid);
    if (!r && !r.error().is(kErrPairRecordNotFound)) store_error = std::move(r).error();
  }
  auto mux = open_usbmux(*options_);
  if (!mux) return fail(store_error ? std::move(*store_error) : std::move(mux).error());
  Closing closing{*mux};
  auto r = (*mux)->delete_pair_record(udid);
  if (store_error) return fail(std::move(*store_error));
  return r;
}

void DeviceManager::fill_serial_number(const Context& ctx, Device& device) const {
  auto lockdown = open_lockdown(ctx, device);
  if (!lockdown) {
    log::debug("device: open lockdown for the serial number", {{"udid", device.udid}, {"err", lockdown.error().text()}});
    return;
  }
  Closing closing{*lockdown};
  (*lockdown)->bind(ctx);
  if (!ctx.has_deadline()) (*lockdown)->set_deadline(Clock::now() + options_->default_timeout);
  std::string serial;
  auto r = (*lockdown)->get_value("", std::string(lockdown::kKeySerialNumber), serial);
  if (!r) {
    log::debug("device: read the serial number", {{"udid", device.udid}, {"err", r.error().text()}});
    return;
  }
  device.properties.serial_number = serial;
}

}  // namespace tobrin::device
