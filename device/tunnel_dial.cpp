#include <functional>

#include "base/log.h"
#include "device/errors.h"
#include "device/lockdown_protocol.h"
#include "device/tunnel.h"
#include "plist/message_codec.h"

namespace tobrin::device {

const ErrorId kErrServiceNotFound{"device: service not found"};
const ErrorId kErrNoDialer{"device: no way to open services"};
const ErrorId kErrDeviceNotFound{"device: device not found"};

namespace {

namespace ld = lockdown;
using plist::field;

struct CheckinRequest {
  std::string label{ld::kLabel};
  std::string protocol_version{ld::kProtocolVersion};
  std::string request{ld::kRSDCheckin};
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyLabel, &CheckinRequest::label),
                      field(ld::kKeyProtocolVersion, &CheckinRequest::protocol_version),
                      field(ld::kKeyRequest, &CheckinRequest::request)};
  }
};

struct CheckinReply {
  std::string request;
  std::string error;
  static constexpr auto plist_fields() {
    return std::tuple{field(ld::kKeyRequest, &CheckinReply::request), field(ld::kKeyError, &CheckinReply::error)};
  }
};

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

}  // namespace

Result<void> read_service_checkin_reply(ServiceConn& conn, std::string_view expected) {
  std::string what = "device: check-in reply " + quoted(expected);
  auto body = plist::MessageCodec().decode(conn);
  if (!body) return fail_wrap(what + ": read", std::move(body).error());
  CheckinReply reply;
  if (auto r = plist::decode_plist(*body, reply); !r) return fail_wrap(what + ": decode", std::move(r).error());
  if (!reply.error.empty()) return fail(what + ": device error: " + reply.error);
  if (reply.request != expected) return fail(what + ": unexpected request " + quoted(reply.request));
  return {};
}

Result<void> write_service_checkin(ServiceConn& conn) {
  TRY_WRAP(plist::MessageCodec().encode(conn, CheckinRequest{}), "device: send check-in");
  TRY(read_service_checkin_reply(conn, ld::kRSDCheckin));
  TRY(read_service_checkin_reply(conn, ld::kStartService));
  return {};
}

Result<ServiceConnPtr> dial_tunnel_service(const Context& ctx, Tunnel& tunnel, const std::string& name,
                                           const TunnelDialOptions& options) {
  ServiceDirectory* dir = tunnel.rsd();
  if (dir == nullptr) return fail(Error(kErrNoDialer));
  auto [port, found] = dir->get_port(name);
  if (!found) {
    log::debug("device: service not in the tunnel directory", {{"service", name}});
    // Named with the device's own word for a service it does not offer.
    return fail(Error::wrap(std::string(kErrServiceNotFound.name) + ": " + quoted(name),
                            Error(std::string(lockdown::kErrInvalidService) + " (not in the tunnel's service directory)",
                                  ErrorKind::kNotFound))
                    .with_id(kErrServiceNotFound));
  }
  bool listed = dir->services().count(name) != 0;
  TunnelNet* net = tunnel.net();
  if (net == nullptr) return fail(Error(kErrNoDialer));
  std::string address = "[" + tunnel.peer_addr() + "]:" + std::to_string(port);
  std::string shim = listed ? "false" : "true";
  log::debug("device: dialing service through the tunnel", {{"service", name}, {"addr", address}, {"shim", shim}});

  Context connect_ctx = ctx.with_timeout(options.connect_timeout);
  auto stream = net->dial_context(connect_ctx, "tcp", address);
  if (!stream)
    return fail_wrap("device: connect to service " + quoted(name) + " at " + address, std::move(stream).error());
  ServiceConnPtr conn = new_service_conn(std::move(*stream));
  if (!listed) {
    // The check-in has a bound, and the caller's stop closes the connection.
    Stream* raw = &conn->raw_conn();
    raw->set_deadline(ctx.has_deadline() ? ctx.deadline() : Clock::now() + options.checkin_timeout);
    std::stop_callback<std::function<void()>> on_stop(ctx.token(), [raw] { raw->close(); });
    auto r = write_service_checkin(*conn);
    if (!r) {
      conn->close();
      return fail_wrap("device: check in to service " + quoted(name), std::move(r).error());
    }
    raw->set_deadline(Clock::time_point::max());
  }
  log::debug("device: service open through the tunnel", {{"service", name}, {"shim", shim}});
  return conn;
}

}  // namespace tobrin::device
