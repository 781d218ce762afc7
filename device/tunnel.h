// Where the device tunnel plugs into the device layer. The tunnel subsystem
// implements these interfaces; the device layer only uses them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "device/service_conn.h"
#include "device/usbmux.h"

namespace tobrin::device {

// The device's service directory, learnt when the tunnel came up.
class ServiceDirectory {
 public:
  virtual ~ServiceDirectory() = default;
  // The port of `name`, or of `name` + ".shim.remote"; (0, false) when neither is known.
  virtual std::pair<std::int64_t, bool> get_port(std::string_view name) const = 0;
  // A copy of every name and port.
  virtual std::map<std::string, std::int64_t> services() const = 0;
};

// TCP over the tunnel's own network.
class TunnelNet {
 public:
  virtual ~TunnelNet() = default;
  // network: "tcp", "tcp4" or "tcp6"; address: "[host]:port". Bounded by
  // ctx; the stream belongs to the caller; nothing stays open on failure.
  virtual Result<StreamPtr> dial_context(const Context& ctx, std::string_view network,
                                         std::string_view address) = 0;
};

// An open tunnel. Its owner closes it; the device layer never does.
// net() and rsd() may be nullptr for a tunnel that lacks them.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual void close() = 0;
  virtual TunnelNet* net() = 0;
  // The device's address inside the tunnel, without brackets or port.
  virtual std::string peer_addr() const = 0;
  virtual ServiceDirectory* rsd() = 0;
  // False once the tunnel's own transport has ended (closed, or its stream
  // failed): only then is a service failure through it the tunnel's fault.
  virtual bool alive() const = 0;
};

using TunnelPtr = std::shared_ptr<Tunnel>;

struct TunnelDialOptions {
  std::chrono::milliseconds connect_timeout{30000};
  // Bound of the check-in when the caller's context has no deadline.
  std::chrono::milliseconds checkin_timeout{30000};
};

// Opens `name` through the tunnel: finds its port (errors holding
// kErrServiceNotFound when the directory does not know it), connects under
// a time limit and checks in when the service is listed only as a shim.
// The check-in is bounded by ctx (or checkin_timeout) and ctx's stop
// closes the connection.
Result<ServiceConnPtr> dial_tunnel_service(const Context& ctx, Tunnel& tunnel, const std::string& name,
                                           const TunnelDialOptions& options = {});
// The check-in exchange: one request, exactly two replies.
Result<void> write_service_checkin(ServiceConn& conn);
Result<void> read_service_checkin_reply(ServiceConn& conn, std::string_view expected);

}  // namespace tobrin::device
