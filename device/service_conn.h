// The byte stream to one device service: plain at first, switched once, in
// place, to TLS when the device asks for it. The plain stream stays
// reachable through raw_conn() (bytes written there bypass TLS).
//
// Ownership: a ServiceConn owns its raw stream. Concurrency: no lock of its
// own; one reader and one writer may work at once, but enable_tls() runs
// while no other thread uses the connection. close() with TLS on sends the
// closing alert, then closes the raw stream.
#pragma once

#include <memory>

#include "base/io.h"
#include "base/result.h"
#include "device/tls.h"
#include "device/usbmux.h"

namespace tobrin::device {

class ServiceConn final : public Stream {
 public:
  explicit ServiceConn(StreamPtr raw) : raw_(std::move(raw)) {}
  ~ServiceConn() override;

  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return active().read(buf); }
  Result<void> write(ByteView data) override { return active().write(data); }
  void close() override;
  // Deadlines always go to the raw stream; they bound TLS reads and writes too.
  void set_read_deadline(Clock::time_point t) override { raw_->set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { raw_->set_write_deadline(t); }

  // Handshake at once, bounded by the raw stream's deadlines. Fails when TLS
  // is on already; a failed handshake leaves the connection plain and open.
  Result<void> enable_tls(const TlsConfig& config);
  bool tls_enabled() const { return tls_ != nullptr; }
  Stream& raw_conn() { return *raw_; }

 private:
  Stream& active() { return tls_ ? static_cast<Stream&>(*tls_) : *raw_; }

  StreamPtr raw_;
  std::unique_ptr<TlsStream> tls_;
};

using ServiceConnPtr = std::unique_ptr<ServiceConn>;

inline ServiceConnPtr new_service_conn(StreamPtr raw) { return std::make_unique<ServiceConn>(std::move(raw)); }

}  // namespace tobrin::device
