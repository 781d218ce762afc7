/*
 * Runs a simulated usbmux daemon: an accept thread gives each client a thread of its own, which
 * reads requests and passes them to dispatch(), while an optional timeline thread attaches and
 * detaches devices on schedule. Devices, their current numbers, pair records and the connection
 * list are shared under mu_; where a connection's write_mu is needed too, mu_ is taken first. A
 * Connect request ends the daemon protocol on that connection, and the same thread goes on to
 * serve lockdown or a device service over it.
 */
#include "testing/devsim/simulator.h"

#include <openssl/rand.h>

#include "device/lockdown_protocol.h"
#include "device/plist_fields.h"
#include "device/usbmux_protocol.h"
#include "plist/plist.h"
#include "testing/devsim/lockdown_service.h"
#include "testing/devsim/sim_tls.h"
#include "testing/devsim/wire.h"

namespace tobrin::devsim {
namespace {

using namespace std::chrono_literals;
namespace um = device::usbmux;
namespace ld = device::lockdown;
using device::put;

plist::Dictionary result(std::uint32_t number) {
  plist::Dictionary d;
  put(d, um::kKeyMessageType, um::kResult);
  put(d, um::kKeyNumber, plist::make_uint(number));
  return d;
}

Bytes pem_bytes(const std::string& pem) { return Bytes(pem.begin(), pem.end()); }

}  // namespace

Result<std::unique_ptr<Simulator>> Simulator::start(const std::string& socket_path, Scenario scenario) {
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->socket_path_ = socket_path;
  sim->host_ = TRY(generate_host_identity());
  // Accept loop, connection threads and service handlers all get this context: it has no deadline
  // and is done once stop() requests a stop on stop_.
  sim->ctx_ = Context(sim->stop_.get_token(), Clock::time_point::max());
  // Devices come before the socket and the threads, so the first client already finds the initial
  // devices attached. They need host_, which is therefore made first.
  for (SimDeviceConfig& c : scenario.devices) TRY(sim->add_device(std::move(c)));
  sim->listener_ = TRY(net::Listener::listen_unix(socket_path));
  // The thread keeps a plain pointer: moving the unique_ptr to the caller leaves the object where
  // it is, and stop() joins the thread before the members go.
  sim->accept_thread_ = std::jthread([s = sim.get()] { s->accept_loop(); });
  if (!scenario.timeline.empty()) {
    sim->timeline_thread_ = std::jthread(
        [s = sim.get(), t = std::move(scenario.timeline)](std::stop_token st) { s->run_timeline(st, t); });
  }
  return sim;
}

Simulator::~Simulator() { stop(); }

void Simulator::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_.request_stop();
  // The timeline goes first, since it could still attach devices. It waits on the jthread's own
  // stop token, which the request on stop_ does not reach.
  if (timeline_thread_.joinable()) {
    timeline_thread_.request_stop();
    timeline_thread_.join();
  }
  if (listener_) listener_->shutdown();
  if (accept_thread_.joinable()) accept_thread_.join();
  // The list is moved out so that the joins below run without mu_; a connection thread may need
  // mu_ to finish its current request. With the accept thread gone, no connection can be added
  // after the swap.
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  for (auto& c : conns) c->stream->shutdown();
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
  listener_.reset();
}

SimDevice* Simulator::device(const std::string& udid) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  return it == devices_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Simulator::attached() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [udid, id] : attached_) out.push_back(udid);
  return out;
}

int Simulator::listener_count() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& c : conns_) n += (c->listening && !c->done) ? 1 : 0;
  return n;
}

int Simulator::connection_count() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& c : conns_) n += c->done ? 0 : 1;
  return n;
}

Result<SimDevice*> Simulator::add_device(SimDeviceConfig config) {
  std::string udid = config.udid;
  bool attach_now = config.attached;
  bool paired = config.paired;
  {
    std::lock_guard lock(mu_);
    if (devices_.count(udid) != 0) return fail("devsim: device \"" + udid + "\" exists already");
  }
  auto dev = TRY(SimDevice::create(std::move(config), host_));
  SimDevice* raw = dev.get();
  {
    std::lock_guard lock(mu_);
    devices_[udid] = std::move(dev);
  }
  if (paired) {
    // pair_record_for() looks the device up under mu_ itself, so the device must be in the map by
    // now and mu_ must be free. Storing the record before the attach lets a client that reacts to
    // the event read it at once.
    Bytes rec = TRY(pair_record_for(udid));
    std::lock_guard lock(mu_);
    records_[udid] = std::move(rec);
  }
  if (attach_now) TRY(attach(udid));
  return raw;
}

plist::Dictionary Simulator::attached_message(const SimDevice& d) const {
  const SimDeviceConfig& c = d.config();
  // Needs mu_ held and the device attached already: at() throws when it has no number.
  std::uint32_t id = attached_.at(d.udid());
  plist::Dictionary props;
  put(props, um::kKeyConnectionSpeed, plist::make_int(c.connection_speed));
  put(props, um::kKeyConnectionType, c.connection_type);
  put(props, um::kKeyDeviceID, plist::make_uint(id));
  put(props, um::kKeyLocationID, plist::make_int(c.location_id));
  put(props, um::kKeyProductID, plist::make_int(c.product_id));
  put(props, um::kKeySerialNumber, c.udid);
  plist::Dictionary m;
  put(m, um::kKeyDeviceID, plist::make_uint(id));
  put(m, um::kKeyMessageType, um::kAttached);
  put(m, um::kKeyProperties, plist::Value(std::move(props)));
  return m;
}

Result<void> Simulator::attach(const std::string& udid) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return fail("devsim: unknown device \"" + udid + "\"");
  // Repeating an attach succeeds, keeps the number and sends no event.
  if (attached_.count(udid) != 0) return {};
  // The scenario's number when free, else the next one (daemons count up per attach).
  std::uint32_t id = it->second->config().device_id;
  bool taken = false;
  for (const auto& [udid_in_use, n] : attached_) taken = taken || n == id;
  // next_device_id_ stays above every number handed out, so the fallback is free without a search.
  // Starting from 1, a device configured as 5 gets 5 and the counter becomes 6; one configured as
  // 0, or also as 5, then gets 6 and the counter becomes 7. A device detached and attached again
  // gets its configured number back if nobody holds it.
  if (id == 0 || taken) id = next_device_id_;
  next_device_id_ = std::max(next_device_id_, id) + 1;
  attached_[udid] = id;
  broadcast(attached_message(*it->second));
  return {};
}

Result<void> Simulator::detach(const std::string& udid) {
  std::lock_guard lock(mu_);
  auto it = attached_.find(udid);
  if (it == attached_.end()) return fail("devsim: device \"" + udid + "\" is not attached");
  plist::Dictionary m;
  put(m, um::kKeyMessageType, um::kDetached);
  put(m, um::kKeyDeviceID, plist::make_uint(it->second));
  attached_.erase(it);
  broadcast(plist::Value(std::move(m)));
  return {};
}

// Called with mu_ held, so listeners see events in the order of the changes.
void Simulator::broadcast(const plist::Value& event) {
  for (auto& c : conns_) {
    if (!c->listening || c->done) continue;
    std::lock_guard w(c->write_mu);
    // mu_ is held during the write, so a listener that stops reading would hold up the whole
    // simulator without this limit.
    c->stream->set_write_deadline(Clock::now() + 1s);
    (void)write_mux_packet(*c->stream, 0, event);  // a listener that cannot take it is ending anyway
  }
}

Result<Bytes> Simulator::pair_record_for(const std::string& udid) const {
  const SimDevice* d;
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(udid);
    if (it == devices_.end()) return fail("devsim: unknown device \"" + udid + "\"");
    d = it->second.get();
  }
  plist::Dictionary r;
  put(r, ld::kKeyHostID, host_.host_id);
  put(r, ld::kKeySystemBUID, host_.system_buid);
  put(r, ld::kKeyHostCertificate, plist::make_data(pem_bytes(host_.host.cert_pem)));
  put(r, ld::kKeyHostPrivateKey, plist::make_data(pem_bytes(host_.host.key_pem)));
  put(r, ld::kKeyRootCertificate, plist::make_data(pem_bytes(host_.root.cert_pem)));
  put(r, ld::kKeyRootPrivateKey, plist::make_data(pem_bytes(host_.root.key_pem)));
  put(r, ld::kKeyDeviceCertificate, plist::make_data(pem_bytes(d->certificate().cert_pem)));
  Bytes escrow(32);
  RAND_bytes(escrow.data(), static_cast<int>(escrow.size()));
  put(r, ld::kKeyEscrowBag, plist::make_data(std::move(escrow)));
  if (auto wifi = d->get_value("", "WiFiAddress")) put(r, ld::kKeyWiFiMACAddress, *wifi);
  return plist::encode_plist(plist::Value(std::move(r)), plist::Encoding::kXml);
}

std::optional<Bytes> Simulator::daemon_pair_record(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(udid);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void Simulator::accept_loop() {
  for (;;) {
    auto s = listener_->accept(ctx_);
    if (!s) return;
    std::lock_guard lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      // done is the last thing a connection thread sets, so the join is short and the Conn can be
      // freed after it.
      if ((*it)->done) {
        (*it)->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    if (stopped_) return;
    ++accepted_;
    auto c = std::make_unique<Conn>();
    c->stream = std::move(*s);
    Conn* raw = c.get();
    // mu_ is held until the connection is in conns_, so a Listen handled by the new thread waits
    // for that and no later broadcast can miss it.
    c->thread = std::jthread([this, raw] {
      serve(*raw);
      raw->stream->close();
      raw->done = true;
    });
    conns_.push_back(std::move(c));
  }
}

void Simulator::serve(Conn& c) {
  while (!ctx_.done()) {
    auto req = read_mux_request(*c.stream);
    if (!req) return;
    if (!dispatch(c, req->tag, req->body)) return;
  }
}

bool Simulator::dispatch(Conn& c, std::uint32_t tag, const plist::Dictionary& req) {
  auto text = [&](std::string_view key) {
    auto v = device::text_field(req, key);
    return v ? *v : std::string();
  };
  std::string type = text(um::kKeyMessageType);
  auto reply = [&](const plist::Value& v) {
    std::lock_guard w(c.write_mu);
    return static_cast<bool>(write_mux_packet(*c.stream, tag, v));
  };
  if (type == um::kListDevices) {
    plist::Array list;
    {
      std::lock_guard lock(mu_);
      for (const auto& [udid, id] : attached_) list.items.emplace_back(attached_message(*devices_.at(udid)));
    }
    plist::Dictionary d;
    put(d, um::kKeyDeviceList, plist::Value(std::move(list)));
    return reply(plist::Value(std::move(d)));
  }
  if (type == um::kListen) {
    // Held from the reply to the last initial event: no attach or detach can fall in between and
    // be missed or reported twice. The result goes out before any event, and broadcast() skips
    // this client until listening is set.
    std::lock_guard lock(mu_);
    {
      std::lock_guard w(c.write_mu);
      if (!write_mux_packet(*c.stream, tag, result(um::kResultOk))) return false;
    }
    c.listening = true;
    for (const auto& [udid, id] : attached_) {
      std::lock_guard w(c.write_mu);
      (void)write_mux_packet(*c.stream, 0, attached_message(*devices_.at(udid)));  // a failed write ends the read loop
    }
    return true;  // the client sends nothing more; the read loop waits for its close
  }
  if (type == um::kConnect) {
    connect_device(c, tag, req);
    return false;
  }
  std::string udid = text(um::kKeyPairRecordID);
  if (type == um::kReadPairRecord) {
    std::optional<Bytes> rec = daemon_pair_record(udid);
    if (!rec) return reply(result(um::kResultNoSuchPairRecord));
    plist::Dictionary d;
    put(d, um::kKeyPairRecordData, plist::make_data(std::move(*rec)));
    return reply(plist::Value(std::move(d)));
  }
  if (type == um::kSavePairRecord) {
    auto data = device::data_field(req, um::kKeyPairRecordData);
    if (udid.empty() || !data || data->empty()) return reply(result(kResultBadCommand));
    {
      std::lock_guard lock(mu_);
      records_[udid] = std::move(*data);
    }
    return reply(result(um::kResultOk));
  }
  if (type == um::kDeletePairRecord) {
    bool erased;
    {
      std::lock_guard lock(mu_);
      erased = records_.erase(udid) != 0;
    }
    return reply(result(erased ? um::kResultOk : um::kResultNoSuchPairRecord));
  }
  if (type == um::kReadBUID) {
    plist::Dictionary d;
    put(d, um::kKeyBUID, host_.system_buid);
    return reply(plist::Value(std::move(d)));
  }
  return reply(result(kResultBadCommand));
}

void Simulator::connect_device(Conn& c, std::uint32_t tag, const plist::Dictionary& req) {
  auto id = device::uint_field(req, um::kKeyDeviceID, UINT32_MAX);
  auto port_be = device::uint_field(req, um::kKeyPortNumber, UINT16_MAX);
  SimDevice* dev = nullptr;
  if (id && port_be) {
    std::lock_guard lock(mu_);
    for (const auto& [udid, n] : attached_)
      if (n == *id) dev = devices_.at(udid).get();
  }
  auto answer = [&](std::uint32_t n) { return static_cast<bool>(write_mux_packet(*c.stream, tag, result(n))); };
  if (dev == nullptr) {
    (void)answer(um::kResultBadDevice);  // the connection ends either way
    return;
  }
  // The field holds the port with its two bytes swapped. For lockdown, 62078 is 0xf27e and the
  // field holds 0x7ef2 (32498): the low byte f2 moves up, the high byte 7e moves down.
  auto port = static_cast<std::uint16_t>(((*port_be & 0xff) << 8) | (*port_be >> 8));
  if (port == ld::kPort) {
    const std::string& fault = dev->config().lockdown_fault;
    if (fault == "refused") {
      (void)answer(um::kResultConnectionRefused);
    } else if (fault == "bad_device") {
      (void)answer(um::kResultBadDevice);
    } else if (answer(um::kResultOk)) {
      serve_lockdown(*dev, *c.stream, ctx_);
    }
    return;
  }
  std::optional<ServiceSpec> spec;
  if (auto name = dev->service_at_port(port)) spec = dev->services().find(*name);
  if (!spec || !spec->factory) {
    (void)answer(um::kResultConnectionRefused);  // the connection ends either way
    return;
  }
  // The client starts TLS or the service protocol when it has this result, so it goes out before
  // the handshake.
  if (!answer(um::kResultOk)) return;
  std::unique_ptr<SimTlsStream> tls;
  if (spec->tls) {
    auto t = SimTlsStream::accept(*c.stream, dev->tls(), spec->tls_handshake_only ? "1.2" : "");
    if (!t) return;
    tls = std::move(*t);
  }
  // A handshake-only service goes back to the plain stream once the handshake is done; the TLS
  // object stays alive until the end but carries nothing more.
  const bool tls_on = tls && !spec->tls_handshake_only;
  std::unique_ptr<ServiceHandler> handler = spec->factory(*dev);
  ServiceSession session{*dev, tls_on ? static_cast<Stream&>(*tls) : *c.stream, ctx_};
  handler->serve(session);
  if (tls_on) tls->close();
}

void Simulator::run_timeline(std::stop_token stop, std::vector<TimelineEvent> timeline) {
  auto t0 = Clock::now();
  std::mutex m;
  std::condition_variable_any cv;
  // Times count from t0, not from the event before: events at 100 and 250 ms keep those times even
  // if the first attach takes 30 ms. An event whose time has passed runs at once, in list order.
  for (const TimelineEvent& ev : timeline) {
    std::unique_lock lock(m);
    // The predicate is constantly false, so the wait returns false both on timeout and on a stop
    // request; the next line tells the two apart.
    if (cv.wait_until(lock, stop, t0 + std::chrono::milliseconds(ev.at_ms), [] { return false; })) return;
    if (stop.stop_requested()) return;
    lock.unlock();
    (void)(ev.attach ? attach(ev.udid) : detach(ev.udid));  // a scenario may repeat a state; nothing changes then
  }
}

}  // namespace tobrin::devsim
