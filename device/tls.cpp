#include "device/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "device/pem.h"

namespace tobrin::device {

struct TlsConfig::State {
  SSL_CTX* ctx = nullptr;
  Bytes device_der;  // empty: no device is accepted
  ~State() { SSL_CTX_free(ctx); }
};

SSL_CTX* TlsConfig::ctx() const { return state_->ctx; }

namespace {

std::string ssl_text() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown failure" : out;
}

// DER of the first certificate block of a PEM text; empty when there is none.
Bytes first_certificate_der(const Bytes& pem) {
  if (pem.empty()) return {};
  ossl::X509Ptr x = ossl::read_pem_certificate(ByteView(pem));
  ERR_clear_error();
  if (!x) return {};
  int n = i2d_X509(x.get(), nullptr);
  Bytes der(n > 0 ? static_cast<std::size_t>(n) : 0);
  unsigned char* p = der.data();
  if (n > 0) i2d_X509(x.get(), &p);
  return der;
}

// Replaces chain verification: the leaf must be the pinned certificate.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
  const auto* state = static_cast<const TlsConfig::State*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr && !state->device_der.empty()) {
    unsigned char* der = nullptr;
    int n = i2d_X509(leaf, &der);
    bool same = n > 0 && static_cast<std::size_t>(n) == state->device_der.size() &&
                std::memcmp(der, state->device_der.data(), state->device_der.size()) == 0;
    OPENSSL_free(der);
    if (same) return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// The session's input: the stream's inbox (the BIO's data).
int inbox_read(BIO* b, char* out, int len) {
  auto* in = static_cast<TlsStream::Inbox*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const std::size_t n = std::min(static_cast<std::size_t>(len), in->end - in->begin);
  if (n == 0) {
    BIO_set_retry_read(b);
    return -1;
  }
  std::memcpy(out, in->data.data() + in->begin, n);
  in->begin += n;
  return static_cast<int>(n);
}
long inbox_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* inbox_method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "device tls inbox");
    BIO_meth_set_read(bm, inbox_read);
    BIO_meth_set_ctrl(bm, inbox_ctrl);
    BIO_meth_set_create(bm, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    return bm;
  }();
  return m;
}

// The library's default set of ciphers, in its order except that AES-128-GCM
// comes first: as safe, and the cheapest to decrypt in a bulk transfer (the
// device takes the first of our offer that it supports). "DEFAULT" is only
// understood at the front of a list, hence its expansion.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ALL:!COMPLEMENTOFDEFAULT:!eNULL:@SECLEVEL=0";
constexpr const char* kCipherSuites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Room for the peer's bytes: a large read takes several records (a bulk
// transfer's) per system call. The session itself never reads ahead into a
// buffer this large: before each record it would move every unread byte to
// the front of its buffer, far more copying than the inbox's one copy.
constexpr std::size_t kInboxBytes = 256 * 1024;
// The most a handshake read takes, so that nothing after the handshake is
// taken along (a stream that goes on in plain text).
constexpr std::size_t kHandshakeRead = 16 * 1024;
// Room kept free past the unread bytes, more than one whole record.
constexpr std::size_t kRecordRoom = 32 * 1024;

}  // namespace

Result<TlsConfig> host_tls_config(const PairRecord& record) {
  if (record.host_certificate.empty() || record.host_private_key.empty())
    return fail("device tls: pair record has no host certificate or key");
  ERR_clear_error();
  ossl::X509Ptr cert = ossl::read_pem_certificate(ByteView(record.host_certificate));
  ossl::PkeyPtr key = ossl::read_pem_private_key(ByteView(record.host_private_key));
  auto state = std::make_shared<TlsConfig::State>();
  state->ctx = SSL_CTX_new(TLS_client_method());
  bool ciphers = false;
  if (state->ctx != nullptr) {
    // Devices speak TLS 1.0 with small keys: allowed for this context only,
    // and set before the certificate, which the security level also checks.
    SSL_CTX_set_security_level(state->ctx, 0);
    SSL_CTX_set_min_proto_version(state->ctx, TLS1_VERSION);
    ciphers = SSL_CTX_set_cipher_list(state->ctx, kCipherList) == 1 &&
              SSL_CTX_set_ciphersuites(state->ctx, kCipherSuites) == 1;
    SSL_CTX_set_options(state->ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT);
    // Our own preference, whatever the system's: the fast curves first, none left out.
    SSL_CTX_set1_groups_list(state->ctx, "X25519:P-256:P-384:P-521");
  }
  bool ok = cert != nullptr && key != nullptr && state->ctx != nullptr && ciphers &&
            SSL_CTX_use_certificate(state->ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(state->ctx, key.get()) == 1 &&
            SSL_CTX_check_private_key(state->ctx) == 1;
  if (!ok) return fail_wrap("device tls: parse host certificate and key", Error(ssl_text(), ErrorKind::kMalformed));
  state->device_der = first_certificate_der(record.device_certificate);
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(state->ctx, verify_pinned, state.get());
  return TlsConfig(std::move(state));
}

Result<std::unique_ptr<TlsStream>> TlsStream::connect(Stream& raw, const TlsConfig& config) {
  ERR_clear_error();
  SSL* ssl = SSL_new(config.ctx());
  if (ssl == nullptr) return fail_wrap("device tls: TLS handshake failed", Error(ssl_text()));
  BIO* in = BIO_new(inbox_method());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  std::unique_ptr<TlsStream> s(new TlsStream(raw, config, ssl, out));
  s->inbox_.data.resize(kInboxBytes);
  BIO_set_data(in, &s->inbox_);
  if (auto r = s->handshake(); !r) {
    s->closed_ = true;  // leaves the raw stream open for the caller
    return fail_wrap("device tls: TLS handshake failed", std::move(r).error());
  }
  return s;
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

void TlsStream::take_output_locked() {
  char* data = nullptr;
  long n = BIO_get_mem_data(out_, &data);
  if (n <= 0) return;
  pending_.insert(pending_.end(), data, data + n);
  (void)BIO_reset(out_);
}

Result<void> TlsStream::send_pending_locked() {
  for (;;) {
    Bytes send;
    {
      std::lock_guard lock(ssl_mu_);
      send.swap(pending_);
    }
    if (send.empty()) return {};
    TRY(raw_.write(send));
  }
}

Result<void> TlsStream::receive(std::size_t most) {
  std::span<std::uint8_t> room;
  {
    std::lock_guard lock(ssl_mu_);
    Inbox& in = inbox_;
    if (in.begin == in.end) {
      in.begin = in.end = 0;
    } else if (in.data.size() - in.end < kRecordRoom) {
      // What is left is part of one record: moved to the front.
      std::memmove(in.data.data(), in.data.data() + in.begin, in.end - in.begin);
      in.end -= in.begin;
      in.begin = 0;
    }
    room = std::span(in.data).subspan(in.end, std::min(most, in.data.size() - in.end));
  }
  // Only this task writes past `end`; the session reads before it.
  const std::size_t n = TRY(raw_.read(room));
  std::lock_guard lock(ssl_mu_);
  inbox_.end += n;
  return {};
}

Result<void> TlsStream::handshake() {
  for (;;) {
    int rc;
    int err;
    {
      std::lock_guard lock(ssl_mu_);
      rc = SSL_do_handshake(ssl_);
      err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      take_output_locked();
    }
    {
      std::lock_guard w(write_mu_);
      TRY(send_pending_locked());
    }
    if (rc == 1) return {};
    if (err != SSL_ERROR_WANT_READ) {
      long verify = SSL_get_verify_result(ssl_);
      std::string text = ssl_text();
      if (verify != X509_V_OK)
        return fail(std::string("device certificate rejected: ") + X509_verify_cert_error_string(verify) + " (" +
                    text + ")");
      return fail(text);
    }
    TRY(receive(kHandshakeRead));
  }
}

Result<std::size_t> TlsStream::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  for (;;) {
    std::size_t got = 0;
    int err;
    bool queued;
    {
      std::lock_guard lock(ssl_mu_);
      ERR_clear_error();
      int rc = SSL_read_ex(ssl_, buf.data(), buf.size(), &got);
      err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, 0);
      take_output_locked();
      queued = !pending_.empty();
    }
    // An alert or key-update answer: sent now unless a writer is busy, which
    // then sends it after its own bytes (a reader never waits for a writer).
    if (queued && write_mu_.try_lock()) {
      std::lock_guard w(write_mu_, std::adopt_lock);
      TRY(send_pending_locked());
    }
    if (err == SSL_ERROR_NONE) return got;
    if (err == SSL_ERROR_ZERO_RETURN) return fail(end_of_stream_error());
    if (err != SSL_ERROR_WANT_READ) return fail("device tls: read: " + ssl_text(), ErrorKind::kIo);
    TRY(receive(kInboxBytes));
  }
}

Result<void> TlsStream::write(ByteView data) {
  if (data.empty()) return {};
  std::lock_guard w(write_mu_);
  {
    std::lock_guard lock(ssl_mu_);
    if (closed_) return fail("device tls: write: use of closed connection", ErrorKind::kIo);
    ERR_clear_error();
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1 || n != data.size())
      return fail("device tls: write: " + ssl_text(), ErrorKind::kIo);
    take_output_locked();
  }
  return send_pending_locked();
}

void TlsStream::close() {
  // A writer blocked on the raw stream keeps write_mu_; then the alert is
  // skipped and closing the raw stream wakes that writer.
  if (write_mu_.try_lock()) {
    std::lock_guard w(write_mu_, std::adopt_lock);
    bool send_alert;
    {
      std::lock_guard lock(ssl_mu_);
      send_alert = !closed_;
      closed_ = true;
      if (send_alert) SSL_shutdown(ssl_);
      ERR_clear_error();
      take_output_locked();
    }
    if (send_alert) (void)send_pending_locked();  // the closing alert is a courtesy; the peer may be gone
  } else {
    std::lock_guard lock(ssl_mu_);
    closed_ = true;
  }
  raw_.close();
}

}  // namespace tobrin::device
