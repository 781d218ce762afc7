// Tunnel set-up and the tunnel handle: the tunnel service over lockdown, the
// handshake, the user-space network over the same stream, and the remote
// service directory read through it.
//
// start_tunnel runs on the caller's thread. The context bounds the opening
// of the tunnel service and, through a 15-second child, the directory dial
// and every exchange after it (XPC set-up, directory handshake); a stop of
// the context during set-up tears down what was built, pumps joined. Nothing
// watches the context after it returns. A failing step releases everything
// opened before it, in reverse order.
//
// The handle owns the directory connection, the network and the tunnel
// stream; close() closes them in that order (aborting every connection
// opened through net()) and returns the directory connection's result. It
// is idempotent; the accessors may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/tunnel.h"
#include "device/tunnel/network.h"
#include "device/tunnel/rsd.h"
#include "device/tunnel/xpc_conn.h"

namespace tobrin::device::tunnel {

inline constexpr ErrorId kErrTunnelUnsupported{"tunnel: device does not support tunnels"};

// The major version of "17.2.1" (the part before the first "."), 0 when
// that part is not a signed decimal integer.
std::int64_t parse_major_version(std::string_view version);

class TunnelHandle final : public device::Tunnel {
 public:
  ~TunnelHandle() override;
  void close() override;
  device::TunnelNet* net() override { return &net_; }
  std::string peer_addr() const override { return peer_addr_; }
  device::ServiceDirectory* rsd() override { return &directory_; }
  bool alive() const override { return network_->pumps_running(); }

  std::uint32_t mtu() const { return network_->mtu(); }
  TunnelNetwork& network_ForTesting() { return *network_; }

  struct Parts;
  explicit TunnelHandle(Parts parts);

 private:
  class Net final : public device::TunnelNet {
   public:
    explicit Net(TunnelNetwork& n) : n_(n) {}
    Result<StreamPtr> dial_context(const Context& ctx, std::string_view network,
                                   std::string_view address) override {
      return n_.dial_context(ctx, network, address);
    }

   private:
    TunnelNetwork& n_;
  };
  class Directory final : public device::ServiceDirectory {
   public:
    explicit Directory(ServiceMap m) : m_(std::move(m)) {}
    std::pair<std::int64_t, bool> get_port(std::string_view name) const override {
      auto p = m_.get_port(std::string(name));
      return {p.value_or(0), p.has_value()};
    }
    std::map<std::string, std::int64_t> services() const override { return m_.services(); }

   private:
    ServiceMap m_;
  };

  std::string peer_addr_;
  std::unique_ptr<ServiceConn> stream_;
  std::unique_ptr<TunnelNetwork> network_;
  std::unique_ptr<XpcConn> xpc_;
  Net net_;
  Directory directory_;
  std::once_flag closed_;
};

struct TunnelHandle::Parts {
  std::string peer_addr;
  ServiceMap directory;
  std::unique_ptr<ServiceConn> stream;
  std::unique_ptr<TunnelNetwork> network;
  std::unique_ptr<XpcConn> xpc;
};

Result<std::shared_ptr<TunnelHandle>> start_tunnel(const Context& ctx, const device::Device& device);

}  // namespace tobrin::device::tunnel
