// Device TLS on the host's side: the client configuration from a pair record
// and a Stream that runs TLS over another Stream.
//
// Legacy versions (from TLS 1.0) and small keys are allowed per connection
// only, never globally. The device is accepted only when the first
// certificate it presents is, byte for byte, the pair record's
// DeviceCertificate; system roots and host names play no part.
#pragma once

#include <memory>
#include <mutex>

#include "base/io.h"
#include "base/result.h"
#include "device/pair_record.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tobrin::device {

// A client configuration, made anew for each switch. Cheap to copy.
class TlsConfig {
 public:
  struct State;
  explicit TlsConfig(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SSL_CTX* ctx() const;

 private:
  std::shared_ptr<State> state_;
};

// Fails when the host certificate or key is empty (before parsing), or when
// they do not parse or do not match.
Result<TlsConfig> host_tls_config(const PairRecord& record);

// TLS over a raw stream, which must outlive it. One reader and one writer may
// work at once (reads do not hold the lock while waiting for the peer).
// Deadlines are those of the raw stream. close() sends the closing alert and
// closes the raw stream.
class TlsStream final : public Stream {
 public:
  // Runs the client handshake at once; it is bounded only by the raw
  // stream's deadlines. On failure the raw stream is untouched and open.
  static Result<std::unique_ptr<TlsStream>> connect(Stream& raw, const TlsConfig& config);
  ~TlsStream() override;

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<void> write(ByteView data) override;
  void close() override;
  void set_read_deadline(Clock::time_point t) override { raw_.set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { raw_.set_write_deadline(t); }

  // Bytes from the peer that the TLS layer has not taken yet, [begin, end)
  // of data; read by the session's input BIO.
  struct Inbox {
    Bytes data;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

 private:
  TlsStream(Stream& raw, TlsConfig config, SSL* ssl, BIO* out)
      : raw_(raw), config_(std::move(config)), ssl_(ssl), out_(out) {}
  // Moves what the TLS layer produced into pending_. Needs ssl_mu_ held.
  void take_output_locked();
  // Sends pending_ until it is empty. Needs write_mu_ held (not ssl_mu_).
  Result<void> send_pending_locked();
  Result<void> handshake();
  // Reads the peer's next bytes into the inbox, at most `most`; waits
  // without ssl_mu_. Only the reading task calls it.
  Result<void> receive(std::size_t most);

  Stream& raw_;
  TlsConfig config_;
  SSL* ssl_;
  Inbox inbox_;  // bytes from the peer; begin/end under ssl_mu_
  BIO* out_;     // bytes for the peer, moved to pending_ under ssl_mu_
  Bytes pending_;        // bytes for the peer not sent yet (ssl_mu_)
  std::mutex ssl_mu_;    // the SSL object and pending_
  std::mutex write_mu_;  // order of bytes on the raw stream; taken before ssl_mu_
  bool closed_ = false;
};

}  // namespace tobrin::device
