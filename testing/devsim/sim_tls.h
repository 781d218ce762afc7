// The simulated device's side of TLS: a server context from a device
// certificate that accepts only host certificates issued by the pairing root,
// and a Stream that runs TLS over another Stream.
//
// One reader and any number of writers may use a SimTlsStream at once: the
// session is only ever touched under a lock, and a read waits for the stream
// below without it. close() sends the closing alert and closes the stream
// below.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "testing/devsim/certs.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tobrin::devsim {

struct ServerTlsOptions {
  // Highest version offered: "1.0", "1.1", "1.2", "1.3"; empty for the library's highest.
  std::string max_version;
  // Also require the client's certificate to be issued by this root.
  std::string client_root_pem;
};

// One context per device, shared by its connections.
Result<std::shared_ptr<SSL_CTX>> make_server_tls(const KeyCert& device, const ServerTlsOptions& options);

class SimTlsStream final : public Stream {
 public:
  // Runs the server handshake over `raw`, which must outlive the result;
  // `max_version` ("1.2", ...) lowers the context's highest version.
  static Result<std::unique_ptr<SimTlsStream>> accept(Stream& raw, std::shared_ptr<SSL_CTX> ctx,
                                                      std::string_view max_version = {});
  ~SimTlsStream() override;

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<void> write(ByteView data) override;
  // The records of one write of the joined parts, without joining them:
  // only what completes a record across a part's end is copied.
  Result<void> write_parts(std::span<const ByteView> parts) override;
  void close() override;
  void set_read_deadline(Clock::time_point t) override { raw_.set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { raw_.set_write_deadline(t); }

  // The negotiated protocol, e.g. "TLSv1".
  std::string version() const;
  // The negotiated cipher, e.g. "TLS_AES_128_GCM_SHA256".
  std::string cipher() const;

  // The session's own stream: during the handshake it reads the stream
  // below exactly as far as the session asks (a handshake-only service goes
  // on in plain text right after it) and writes straight through; after it,
  // records come from `in` and go to `out`, both under ssl_mu_.
  struct Target {
    Stream* raw;
    bool handshaking = true;
    Bytes in;
    std::size_t in_at = 0;
    Bytes out;
  };

 private:
  SimTlsStream(Stream& raw, std::shared_ptr<SSL_CTX> ctx, SSL* ssl)
      : raw_(raw), ctx_(std::move(ctx)), ssl_(ssl), target_{&raw} {}
  // Sends what the session produced, in order. Needs write_mu_ held; a
  // reader that finds a writer busy leaves its bytes to that writer.
  Result<void> send_out_locked();
  // The session's plain bytes, then what it produced; needs write_mu_ held.
  Result<void> write_locked(ByteView data);
  Result<void> write_parts_locked(std::span<const ByteView> parts);

  Stream& raw_;
  std::shared_ptr<SSL_CTX> ctx_;
  SSL* ssl_;
  std::mutex ssl_mu_;    // the session, target_, closed_
  std::mutex write_mu_;  // order of records on the stream below; taken before ssl_mu_
  Target target_;
  Bytes sending_;  // write_mu_
  Bytes record_;   // write_mu_: a record's bytes gathered across parts
  bool closed_ = false;
};

}  // namespace tobrin::devsim
