#include "device/usbmux.h"

#include <array>

#include "base/net.h"
#include "device/plist_fields.h"
#include "device/usbmux_protocol.h"
#include "plist/plist.h"

namespace tobrin::device {

const ErrorId kErrNoPairRecord{"usbmux: pair record not found (the device is not paired with this computer)"};

namespace {

using namespace std::chrono_literals;
namespace um = usbmux;

constexpr auto kExchangeTimeout = 10s;

std::string num(std::uint64_t v) { return std::to_string(v); }

plist::Dictionary base_request(std::string_view type) {
  plist::Dictionary d;
  put(d, um::kKeyMessageType, type);
  put(d, um::kKeyProgName, um::kProgName);
  put(d, um::kKeyClientVersion, um::kClientVersion);
  return d;
}

plist::Dictionary pair_record_request(std::string_view type, const std::string& udid) {
  plist::Dictionary d;
  put(d, um::kKeyMessageType, type);
  put(d, um::kKeyPairRecordID, udid);
  return d;
}

Result<UsbmuxDeviceProperties> parse_properties(const plist::Dictionary* d) {
  UsbmuxDeviceProperties p;
  if (d == nullptr) return p;
  p.connection_speed = TRY(int_field(*d, um::kKeyConnectionSpeed));
  p.connection_type = TRY(text_field(*d, um::kKeyConnectionType));
  p.device_id = TRY(int_field(*d, um::kKeyDeviceID));
  p.location_id = TRY(int_field(*d, um::kKeyLocationID));
  p.product_id = TRY(int_field(*d, um::kKeyProductID));
  p.serial_number = TRY(text_field(*d, um::kKeySerialNumber));
  return p;
}

Result<UsbmuxDeviceEntry> parse_entry(const plist::Dictionary& d) {
  UsbmuxDeviceEntry e;
  e.device_id = TRY(int_field(d, um::kKeyDeviceID));
  e.message_type = TRY(text_field(d, um::kKeyMessageType));
  e.properties = TRY(parse_properties(TRY(dict_field(d, um::kKeyProperties))));
  return e;
}

// The daemon's refusals name themselves in the text ("usbmux: connect refused",
// "usbmux: bad device"); the number stays for the detail view.
Error result_error(std::string_view what, std::uint32_t n) {
  std::string tail = "(" + std::string(what) + " failed with result " + num(n) + ")";
  if (n == um::kResultConnectionRefused) return Error("usbmux: " + std::string(what) + " refused " + tail, ErrorKind::kRefused);
  if (n == um::kResultBadDevice) return Error("usbmux: bad device " + tail, ErrorKind::kNotFound);
  return Error("usbmux: " + std::string(what) + " failed with result " + num(n));
}

Result<std::uint32_t> result_number(const plist::Dictionary& d) {
  return static_cast<std::uint32_t>(TRY(uint_field(d, um::kKeyNumber, UINT32_MAX)));
}

}  // namespace

// ---- packets ----

Result<void> write_usbmux_packet(Writer& w, std::uint32_t tag, const plist::Value& body) {
  Bytes data = TRY(plist::encode_plist(body, plist::Encoding::kXml));
  if (data.size() + um::kHeaderSize > UINT32_MAX)
    return fail("usbmux: body of " + num(data.size()) + " bytes is too long");
  std::array<std::uint8_t, um::kHeaderSize> h{};
  store_le(h.data(), data.size() + um::kHeaderSize, 4);
  store_le(h.data() + 4, um::kVersion, 4);
  store_le(h.data() + 8, um::kMessageTypePlist, 4);
  store_le(h.data() + 12, tag, 4);
  TRY_WRAP(w.write(h), "usbmux: write header");
  TRY_WRAP(w.write(data), "usbmux: write body");
  return {};
}

Result<UsbmuxPacket> read_usbmux_packet(Reader& r) {
  std::array<std::uint8_t, um::kHeaderSize> h{};
  TRY_WRAP(read_full(r, h), "usbmux: read header");
  UsbmuxPacket p;
  p.header.length = load_le<std::uint32_t>(h.data());
  p.header.version = load_le<std::uint32_t>(h.data() + 4);
  p.header.message_type = load_le<std::uint32_t>(h.data() + 8);
  p.header.tag = load_le<std::uint32_t>(h.data() + 12);
  if (p.header.length < um::kHeaderSize)
    return fail("usbmux: packet length " + num(p.header.length) + " is below the header size",
                ErrorKind::kMalformed);
  std::size_t body = p.header.length - um::kHeaderSize;
  if (body > um::kMaxBody)
    return fail("usbmux: body of " + num(body) + " bytes exceeds the limit", ErrorKind::kMalformed);
  p.body.resize(body);
  TRY_WRAP(read_full(r, p.body), "usbmux: read body of " + num(body) + " bytes");
  return p;
}

// ---- UsbmuxConn ----

UsbmuxConn::~UsbmuxConn() { close(); }

void UsbmuxConn::close() {
  if (conn_) conn_->close();
  if (reader_.joinable()) reader_.join();
}

Result<void> UsbmuxConn::request(const plist::Value& body, plist::Dictionary* reply) {
  if (!conn_) return fail("usbmux: connection already handed over", ErrorKind::kIo);
  std::uint32_t tag = ++tag_;
  Clock::time_point dl = deadline_ != Clock::time_point::max() ? deadline_ : Clock::now() + kExchangeTimeout;
  conn_->set_deadline(dl);
  struct Reset {
    Stream* s;
    ~Reset() { s->set_deadline(Clock::time_point::max()); }
  } reset{conn_.get()};
  TRY(write_usbmux_packet(*conn_, tag, body));
  UsbmuxPacket p = TRY(read_usbmux_packet(*conn_));
  if (reply == nullptr) return {};
  *reply = TRY_WRAP(plist::decode_plist_map(p.body), "usbmux: decode reply");
  return {};
}

Result<void> UsbmuxConn::result_request(const plist::Value& body, std::string_view what) {
  plist::Dictionary reply;
  TRY(request(body, &reply));
  std::uint32_t n = TRY_WRAP(result_number(reply), "usbmux: decode reply");
  if (n != um::kResultOk) return fail(result_error(what, n));
  return {};
}

Result<std::vector<UsbmuxDeviceEntry>> UsbmuxConn::list_devices() {
  plist::Dictionary reply;
  TRY(request(base_request(um::kListDevices), &reply));
  // A daemon that refuses answers with a Result instead of a list.
  auto type = text_field(reply, um::kKeyMessageType);
  if (type && *type == um::kResult) {
    auto n = TRY_WRAP(result_number(reply), "usbmux: decode reply");
    if (n != um::kResultOk) return fail("usbmux: list devices failed with result " + num(n));
  }
  std::vector<UsbmuxDeviceEntry> out;
  const plist::Value* list = reply.find(um::kKeyDeviceList);
  if (list == nullptr) return out;
  auto* items = list->get_if<plist::Array>();
  if (items == nullptr)
    return fail_wrap("usbmux: decode reply",
                     Error("field \"DeviceList\": expected array, got " + std::string(list->type_name()),
                           ErrorKind::kMalformed));
  for (const plist::Value& item : items->items) {
    auto* d = item.get_if<plist::Dictionary>();
    if (d == nullptr)
      return fail_wrap("usbmux: decode reply",
                       Error("device entry: expected dictionary, got " + std::string(item.type_name()),
                             ErrorKind::kMalformed));
    out.push_back(TRY_WRAP(parse_entry(*d), "usbmux: decode reply"));
  }
  return out;
}

Result<Bytes> UsbmuxConn::read_pair_record(const std::string& udid) {
  plist::Dictionary reply;
  TRY(request(pair_record_request(um::kReadPairRecord, udid), &reply));
  Bytes data = TRY_WRAP(data_field(reply, um::kKeyPairRecordData), "usbmux: decode reply");
  if (data.empty()) return fail(Error(kErrNoPairRecord, ErrorKind::kNotFound));
  return data;
}

Result<void> UsbmuxConn::delete_pair_record(const std::string& udid) {
  plist::Dictionary reply;
  TRY(request(pair_record_request(um::kDeletePairRecord, udid), &reply));
  // A reply without a number is taken as done; a missing record is deleted already.
  auto n = result_number(reply);
  if (n && *n != um::kResultOk && *n != um::kResultNoSuchPairRecord)
    return fail("usbmux: delete pair record failed with result " + num(*n));
  return {};
}

Result<StreamPtr> UsbmuxConn::connect_device(std::uint32_t device_id, std::uint16_t port) {
  plist::Dictionary d = base_request(um::kConnect);
  put(d, um::kKeyBundleID, um::kBundleID);
  put(d, um::kKeyLibVersion, plist::make_uint(um::kLibVersion));
  put(d, um::kKeyDeviceID, plist::make_uint(device_id));
  // The daemon wants the port in network byte order.
  std::uint16_t swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
  put(d, um::kKeyPortNumber, plist::make_uint(swapped));
  TRY(result_request(d, "connect"));
  return std::move(conn_);
}

Result<UsbmuxListen> UsbmuxConn::listen(const Context& ctx) {
  if (reader_.joinable()) return fail("usbmux: already listening");
  plist::Dictionary d = base_request(um::kListen);
  put(d, um::kKeyConnType, plist::make_int(um::kListenConnType));
  put(d, um::kKeyLibVersion, plist::make_int(um::kLibVersion));
  TRY(result_request(d, "listen"));

  UsbmuxListen out{std::make_shared<Channel<UsbmuxDeviceEvent>>(8), std::make_shared<Channel<Error>>(1)};
  reader_ = std::jthread([s = conn_.get(), ctx, events = out.events, errors = out.errors] {
    struct Closer {
      Channel<UsbmuxDeviceEvent>& ev;
      Channel<Error>& er;
      ~Closer() {
        er.close();
        ev.close();
      }
    } closer{*events, *errors};
    // The watcher: the end of ctx sets a read deadline in the past.
    if (ctx.has_deadline()) s->set_read_deadline(ctx.deadline());
    std::stop_callback watcher(ctx.token(), [s] { s->set_read_deadline(Clock::time_point(1s)); });
    for (;;) {
      auto p = read_usbmux_packet(*s);
      if (!p) {
        auto c = ctx.check();
        errors->try_push(c ? std::move(p).error() : std::move(c).error());
        return;
      }
      auto ev = [&]() -> Result<UsbmuxDeviceEvent> {
        plist::Dictionary body = TRY(plist::decode_plist_map(p->body));
        return parse_entry(body);
      }();
      if (!ev) {
        errors->try_push(Error::wrap("usbmux: decode event", std::move(ev).error()));
        return;
      }
      if (!events->push(std::move(*ev), ctx)) {
        auto c = ctx.check();
        errors->try_push(c ? Error("usbmux: event queue closed") : std::move(c).error());
        return;
      }
    }
  });
  return out;
}

// ---- finding the daemon ----

std::string UsbmuxDialError::detail() const {
  std::string out;
  for (const auto& a : attempts) out += "\n  " + a.address + ": " + a.err.text();
  return out;
}

std::string normalize_usbmux_address(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  if (address.find(':') != std::string_view::npos) return "tcp://" + std::string(address);
  return "unix://" + std::string(address);
}

std::vector<std::string> usbmux_address_candidates(const Environment& env) {
  std::string v = env.get(kUsbmuxSocketEnv);
  if (!v.empty()) return {normalize_usbmux_address(v)};
  return {std::string(kDefaultUsbmuxAddress)};
}

Result<StreamPtr> dial_usbmux_address(std::string_view address, const UsbmuxDialOptions& options) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos)
    return fail("usbmux: address \"" + std::string(address) + "\" has no scheme");
  std::string_view scheme = address.substr(0, sep);
  std::string rest(address.substr(sep + 3));
  Context ctx = Context().with_timeout(options.timeout);
  if (scheme == "tcp") return StreamPtr(TRY(net::connect_tcp(std::string_view(rest), ctx)));
  if (scheme == "unix") return StreamPtr(TRY(net::connect_unix(rest, ctx)));
  return fail("usbmux: unsupported address scheme \"" + std::string(scheme) + "\"");
}

Result<StreamPtr> connect_usbmux(std::string_view address, const UsbmuxDialOptions& options) {
  if (!address.empty()) return dial_usbmux_address(normalize_usbmux_address(address), options);
  const Environment& env = options.env != nullptr ? *options.env : process_environment();
  UsbmuxDialError failure;
  std::string tried;
  for (const std::string& a : usbmux_address_candidates(env)) {
    auto s = dial_usbmux_address(a, options);
    if (s) return s;
    if (!tried.empty()) tried += ", ";
    tried += a;
    failure.attempts.push_back({a, std::move(s).error()});
  }
  std::string message = "usbmux: cannot reach the daemon (tried " + tried + ")";
  if (failure.attempts.empty()) return fail(Error(std::move(message)).with_detail(std::move(failure)));
  // The first attempt's own text ("dial unix <path>: <reason>") stays in the message.
  Error first = failure.attempts.front().err;
  return fail(Error::wrap(std::move(message), std::move(first)).with_detail(std::move(failure)));
}

}  // namespace tobrin::device
