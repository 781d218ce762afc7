/*
 * Turns a device into an open DTX connection by dialling candidate service names in turn. open()
 * picks the name list from the device's major version, and wrap() dials one name and chooses the
 * stream the DTX layer reads from. Ownership moves one way, from dialled connection to stream to
 * DTX connection to the returned object, whose destructor closes it. Failures carry an error id,
 * and the loop in open() tells a refused name from a broken dial by that id.
 */
#include "device/instruments/connection.h"

#include "base/log.h"
#include "device/errors.h"
#include "device/instruments/instruments_words.h"

namespace tobrin::device::instruments {

const ErrorId kErrInstrumentsUnavailable{"instruments service is unavailable"};

namespace {

// The service stream after a TLS handshake whose session is not used: reads
// and writes go to the plain connection below, and closing it sends no
// closing alert into the plain stream.
class HandshakeOnlyStream final : public Stream {
 public:
  explicit HandshakeOnlyStream(ServiceConnPtr conn) : conn_(std::move(conn)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return conn_->raw_conn().read(buf); }
  Result<void> write(ByteView data) override { return conn_->raw_conn().write(data); }
  void close() override { conn_->raw_conn().close(); }
  void set_read_deadline(Clock::time_point t) override { conn_->raw_conn().set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { conn_->raw_conn().set_write_deadline(t); }

 private:
  // Held whole although the calls go to raw_conn(), because the raw connection is reached through
  // this object and must live as long as the stream.
  ServiceConnPtr conn_;
};

// The text varies with the device, so callers test the attached id instead.
Error unavailable(const Device& device, bool name_version) {
  std::string text = std::string(kErrInstrumentsUnavailable.name) + " on device " + device.udid;
  if (name_version) {
    text += " (iOS " + device.properties.product_version + " offers it only through the device's tunnel)";
  }
  return Error(std::move(text), ErrorKind::kNotFound).with_id(kErrInstrumentsUnavailable);
}

}  // namespace

Result<std::unique_ptr<dtx::Connection>> InstrumentsConnection::wrap(const Context& ctx, const Device& device,
                                                                     std::string_view service) {
  ServiceConnPtr conn = TRY(device.dial(ctx, std::string(service)));
  std::unique_ptr<Stream> stream;
  // Both conditions are needed: the same name dialled without TLS is passed on as it is. The test
  // reads conn, so it has to come before either move.
  if (service == words::kRemoteServerService && conn->tls_enabled()) {
    stream = std::make_unique<HandshakeOnlyStream>(std::move(conn));
  } else {
    stream = std::move(conn);
  }
  return dtx::Connection::open(std::move(stream));
}

Result<std::unique_ptr<InstrumentsConnection>> InstrumentsConnection::open(const Context& ctx, const Device& device) {
  const bool hub_road = device.properties.major_version() >= words::kServiceHubMajorVersion;
  // Lockdown refuses every instruments name there: asking it only costs
  // three round trips before the caller brings the tunnel up.
  if (hub_road && device.tunnel() == nullptr) return fail(unavailable(device, true));
  for (std::string_view name : hub_road ? words::kServiceHubFirst : words::kServiceNames) {
    log::debug("instruments: trying service", {{"name", std::string(name)}});
    auto conn = wrap(ctx, device, name);
    if (conn) {
      log::debug("instruments: service open", {{"service", std::string(name)}});
      return std::make_unique<InstrumentsConnection>(std::move(*conn));
    }
    log::debug("instruments: service refused", {{"name", std::string(name)}, {"err", conn.error().text()}});
    // A timeout on the first name, for example, ends here instead of being hidden by a later
    // name's refusal.
    if (!conn.error().is(kErrServiceNotFound)) {
      return fail_wrap("instruments: open service \"" + std::string(name) + "\"", std::move(conn).error());
    }
  }
  return fail(unavailable(device, false));
}

InstrumentsConnection::~InstrumentsConnection() { close(); }

// Needs a non-null conn_, and the destructor runs it again after an explicit close.
void InstrumentsConnection::close() { conn_->close(); }

dtx::ChannelPtr InstrumentsConnection::request_channel(std::string_view service, dtx::DispatcherPtr dispatcher,
                                                       const std::vector<dtx::ChannelOption>& options) {
  return conn_->request_channel_identifier(service, std::move(dispatcher), options);
}

}  // namespace tobrin::device::instruments
