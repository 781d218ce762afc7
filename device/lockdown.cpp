#include "device/lockdown.h"

#include "device/lockdown_protocol.h"
#include "device/plist_fields.h"
#include "plist/errors.h"
#include "plist/message_codec.h"

namespace tobrin::device {
namespace {

namespace ld = lockdown;
using plist::field;
using plist::kOmitEmpty;

struct StartSessionRequest {
  std::string label{ld::kLabel};
  std::string protocol_version{ld::kProtocolVersion};
  std::string request{ld::kStartSession};
  std::string host_id;
  std::string system_buid;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyLabel, &StartSessionRequest::label),
                      field(ld::kKeyProtocolVersion, &StartSessionRequest::protocol_version),
                      field(ld::kKeyRequest, &StartSessionRequest::request),
                      field(ld::kKeyHostID, &StartSessionRequest::host_id),
                      field(ld::kKeySystemBUID, &StartSessionRequest::system_buid)};
  }
};

struct StartSessionReply {
  bool enable_session_ssl = false;
  std::string request;
  std::string session_id;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyEnableSessionSSL, &StartSessionReply::enable_session_ssl),
                      field(ld::kKeyRequest, &StartSessionReply::request),
                      field(ld::kKeySessionID, &StartSessionReply::session_id),
                      field(ld::kKeyError, &StartSessionReply::error)};
  }
};

struct GetValueRequest {
  std::string label{ld::kLabel};
  std::string request{ld::kGetValue};
  std::string domain;
  std::string key;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyLabel, &GetValueRequest::label), field(ld::kKeyRequest, &GetValueRequest::request),
                      field(ld::kKeyDomain, &GetValueRequest::domain, kOmitEmpty),
                      field(ld::kKeyKey, &GetValueRequest::key, kOmitEmpty)};
  }
};

struct SetValueRequest {
  std::string label{ld::kLabel};
  std::string request{ld::kSetValue};
  std::string domain;
  std::string key;
  plist::Value value;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyLabel, &SetValueRequest::label), field(ld::kKeyRequest, &SetValueRequest::request),
                      field(ld::kKeyDomain, &SetValueRequest::domain, kOmitEmpty),
                      field(ld::kKeyKey, &SetValueRequest::key, kOmitEmpty),
                      field(ld::kKeyValue, &SetValueRequest::value)};
  }
};

struct StartServiceRequest {
  std::string label{ld::kLabel};
  std::string request{ld::kStartService};
  std::string service;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyLabel, &StartServiceRequest::label),
                      field(ld::kKeyRequest, &StartServiceRequest::request),
                      field(ld::kKeyService, &StartServiceRequest::service)};
  }
};

struct StartServiceReply {
  std::uint64_t port = 0;  // checked against 16 bits below
  std::string request;
  std::string service;
  bool enable_service_ssl = false;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyPort, &StartServiceReply::port), field(ld::kKeyRequest, &StartServiceReply::request),
                      field(ld::kKeyService, &StartServiceReply::service),
                      field(ld::kKeyEnableServiceSSL, &StartServiceReply::enable_service_ssl),
                      field(ld::kKeyError, &StartServiceReply::error)};
  }
};

// The failure text of a decoded reply that is not what it should be.
Error decode_error(Error cause) { return Error::wrap("lockdown: decode reply", Error::wrap("plist: decode", std::move(cause))); }

template <class T>
Result<T> decode_reply(const plist::Decoded& reply) {
  T out;
  if (auto r = plist::from_plist(reply.root, out, reply.lax); !r) return fail(decode_error(std::move(r).error()));
  return out;
}

}  // namespace

Error lockdown_error(std::string text) {
  std::string message = "lockdown error: " + text;
  return Error(std::move(message)).with_detail(LockdownError{std::move(text)});
}

const std::string* lockdown_error_text(const Error& e) {
  const LockdownError* l = e.find<LockdownError>();
  return l == nullptr ? nullptr : &l->text;
}

Result<std::unique_ptr<LockdownClient>> LockdownClient::connect(UsbmuxConn& mux, std::uint32_t device_id) {
  StreamPtr s = TRY_WRAP(mux.connect_device(device_id, ld::kPort), "lockdown: connect to the device");
  return std::make_unique<LockdownClient>(new_service_conn(std::move(s)));
}

LockdownClient::~LockdownClient() {
  on_stop_.reset();
  if (conn_) conn_->close();
}

void LockdownClient::close() {
  on_stop_.reset();
  if (conn_) conn_->close();
}

void LockdownClient::set_deadline(Clock::time_point t) { conn_->raw_conn().set_deadline(t); }

void LockdownClient::bind(const Context& ctx) {
  if (ctx.has_deadline()) set_deadline(ctx.deadline());
  Stream* raw = &conn_->raw_conn();
  // Cancellation closes the connection, which also wakes a blocked read.
  on_stop_.emplace(ctx.token(), std::function<void()>([raw] { raw->close(); }));
}

template <class Req>
Result<plist::Decoded> LockdownClient::exchange(const Req& request) {
  plist::MessageCodec codec;
  TRY_WRAP(codec.encode(*conn_, request), "lockdown: send request");
  auto body = codec.decode(*conn_);
  if (!body) {
    if (body.error().is_end_of_stream()) return fail("lockdown: device closed the connection", ErrorKind::kEndOfStream);
    return fail_wrap("lockdown: read reply", std::move(body).error());
  }
  auto reply = plist::decode(*body);
  if (!reply) return fail(decode_error(std::move(reply).error()));
  if (const auto* d = reply->root.get_if<plist::Dictionary>()) {
    if (std::string text = string_at(*d, ld::kKeyError); !text.empty()) return fail(lockdown_error(std::move(text)));
  }
  return std::move(*reply);
}

Result<void> LockdownClient::start_session(const PairRecord& record) {
  auto r = open_session(record);
  if (!r) return fail_wrap("lockdown: start session", std::move(r).error());
  return {};
}

Result<void> LockdownClient::open_session(const PairRecord& record) {
  StartSessionRequest req;
  req.host_id = record.host_id;
  req.system_buid = record.system_buid;
  auto reply = TRY(decode_reply<StartSessionReply>(TRY(exchange(req))));
  session_id_ = reply.session_id;
  record_ = record;
  if (!reply.enable_session_ssl) return {};
  TlsConfig config = TRY(host_tls_config(record));
  TRY_WRAP(conn_->enable_tls(config), "lockdown: switch session to tls");
  session_tls_ = std::move(config);
  return {};
}

Result<plist::Value> LockdownClient::get_value(const std::string& domain, const std::string& key) {
  GetValueRequest req;
  req.domain = domain;
  req.key = key;
  plist::Decoded reply = TRY(exchange(req));
  // The value is moved out of the reply, not copied: it can be the device's whole record.
  auto* d = reply.root.get_if<plist::Dictionary>();
  if (d == nullptr) return fail(decode_error(plist::type_mismatch_error("dictionary", std::string(reply.root.type_name()))));
  plist::Value* value = d->find(ld::kKeyValue);
  if (value == nullptr) return fail("lockdown: reply holds no value", ErrorKind::kNotFound);
  return std::move(*value);
}

Result<plist::Dictionary> LockdownClient::get_all_values() {
  plist::Value v = TRY(get_value("", ""));
  auto* d = v.get_if<plist::Dictionary>();
  if (d == nullptr)
    return fail_wrap("lockdown: decode reply",
                     Error("value: expected dictionary, got " + std::string(v.type_name()), ErrorKind::kMalformed));
  return std::move(*d);
}

Result<void> LockdownClient::set_value(const std::string& domain, const std::string& key, plist::Value value) {
  SetValueRequest req;
  req.domain = domain;
  req.key = key;
  req.value = std::move(value);
  plist::Decoded reply = TRY(exchange(req));
  // Only a reply that decodes to a dictionary and carries no error counts as done.
  if (!reply.root.is<plist::Dictionary>())
    return fail(decode_error(plist::type_mismatch_error("dictionary", std::string(reply.root.type_name()))));
  return {};
}

Result<StartedService> LockdownClient::start_service(const std::string& name) {
  auto r = request_service(name);
  if (!r) return fail_wrap("lockdown: start service \"" + name + "\"", std::move(r).error());
  return r;
}

Result<StartedService> LockdownClient::request_service(const std::string& name) {
  StartServiceRequest req;
  req.service = name;
  auto reply = TRY(decode_reply<StartServiceReply>(TRY(exchange(req))));
  if (reply.port > 0xffff)
    return fail_wrap("lockdown: decode reply",
                     Error("port " + std::to_string(reply.port) + " out of range", ErrorKind::kMalformed));
  return StartedService{reply.service, static_cast<std::uint16_t>(reply.port), reply.enable_service_ssl};
}

}  // namespace tobrin::device
