// One open DTX connection to a device's instruments service. Every
// instruments client requests its own channel on it; its opener closes it
// when the operation ends (the channels and clients then fail their calls).
//
// open() tries the three service names in order and keeps the first the
// device offers; only "service not found" moves on to the next name, any
// other dial failure ends the attempt naming the service. From iOS 17 the
// service hub comes first, and a device without its tunnel is answered at
// once (nothing dialled) with the error that names its version. The oldest name
// (systems below 14) switches to TLS for the handshake only: the DTX stream
// then continues unencrypted on the same connection.
//
// Thread safety: as dtx::Connection; close() may be called more than once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "device/dtx/connection.h"
#include "device/manager.h"

namespace tobrin::device::instruments {

// The device offers none of the three names (its text is the error
// catalogue's "instruments service is unavailable").
extern const ErrorId kErrInstrumentsUnavailable;

class InstrumentsConnection {
 public:
  [[nodiscard]] static Result<std::unique_ptr<InstrumentsConnection>> open(const Context& ctx, const Device& device);
  // The DTX connection over one named service.
  [[nodiscard]] static Result<std::unique_ptr<dtx::Connection>> wrap(const Context& ctx, const Device& device,
                                                                     std::string_view service);
  explicit InstrumentsConnection(std::unique_ptr<dtx::Connection> conn) : conn_(std::move(conn)) {}
  ~InstrumentsConnection();
  InstrumentsConnection(const InstrumentsConnection&) = delete;
  InstrumentsConnection& operator=(const InstrumentsConnection&) = delete;

  void close();
  dtx::Connection& conn() { return *conn_; }
  dtx::ChannelPtr request_channel(std::string_view service, dtx::DispatcherPtr dispatcher,
                                  const std::vector<dtx::ChannelOption>& options = {});

 private:
  std::unique_ptr<dtx::Connection> conn_;
};

}  // namespace tobrin::device::instruments
