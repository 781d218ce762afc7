/*
 * Runs the device's end of a TLS session over another Stream through a custom BIO. During
 * SSL_accept the BIO passes bytes straight to and from the stream below; afterwards it only moves
 * them between two memory buffers. read() refills the incoming buffer when the session runs dry,
 * and writers encrypt into the outgoing buffer under ssl_mu_ and send it under write_mu_. The
 * stream below is never read or written with ssl_mu_ held, so a waiting reader does not hold up
 * writers.
 */
#include "testing/devsim/sim_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "device/pem.h"

namespace tobrin::devsim {
namespace {

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so a later call
// does not report them. With an empty queue the message is just the given text.
Error ssl_error(std::string what) {
  char buf[256] = {0};
  unsigned long e = ERR_get_error();
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return Error("devsim tls: " + what + (e != 0 ? std::string(": ") + buf : std::string()));
}

// A BIO over a SimTlsStream::Target (its data): see there.
int bio_write(BIO* b, const char* data, int len) {
  auto* t = static_cast<SimTlsStream::Target*>(BIO_get_data(b));
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len));
  // After the handshake this cannot block: the record only lands in out, and send_out_locked()
  // sends it later.
  if (!t->handshaking) {
    append(t->out, bytes);
    return len;
  }
  auto r = t->raw->write(bytes);
  return r ? len : -1;
}
int bio_read(BIO* b, char* data, int len) {
  auto* t = static_cast<SimTlsStream::Target*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!t->handshaking) {
    const std::size_t n = std::min(static_cast<std::size_t>(len), t->in.size() - t->in_at);
    // Without the retry flag an empty buffer would look like a failed stream; with it
    // SSL_get_error gives SSL_ERROR_WANT_READ, on which SimTlsStream::read() fetches more.
    if (n == 0) {
      BIO_set_retry_read(b);
      return -1;
    }
    std::memcpy(data, t->in.data() + t->in_at, n);
    t->in_at += n;
    return static_cast<int>(n);
  }
  auto r = t->raw->read({reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(len)});
  if (r) return static_cast<int>(*r);
  return r.error().is_end_of_stream() ? 0 : -1;
}
// The handshake flushes its BIO and fails if that is refused; its writes go straight through, so
// there is nothing left to do but report success.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* stream_method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "devsim stream");
    BIO_meth_set_write(bm, bio_write);
    BIO_meth_set_read(bm, bio_read);
    BIO_meth_set_ctrl(bm, bio_ctrl);
    BIO_meth_set_create(bm, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    return bm;
  }();
  return m;
}

int version_number(const std::string& v) {
  if (v == "1.0") return TLS1_VERSION;
  if (v == "1.1") return TLS1_1_VERSION;
  if (v == "1.2") return TLS1_2_VERSION;
  if (v == "1.3") return TLS1_3_VERSION;
  return 0;
}

}  // namespace

Result<std::shared_ptr<SSL_CTX>> make_server_tls(const KeyCert& device, const ServerTlsOptions& options) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return fail(ssl_error("new context"));
  // Devices speak old versions with small keys.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  if (!options.max_version.empty()) {
    int v = version_number(options.max_version);
    if (v == 0) return fail("devsim tls: unknown version \"" + options.max_version + "\"");
    SSL_CTX_set_max_proto_version(ctx.get(), v);
  }
  if (SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0") != 1) return fail(ssl_error("cipher list"));
  SSL_CTX_set1_groups_list(ctx.get(), "X25519:P-256:P-384:P-521");
  device::ossl::X509Ptr cert = device::ossl::read_pem_certificate(device.cert_pem);
  device::ossl::PkeyPtr key = device::ossl::read_pem_private_key(device.key_pem);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1;
  if (!ok) return fail(ssl_error("device certificate"));
  if (!options.client_root_pem.empty()) {
    device::ossl::X509Ptr root = device::ossl::read_pem_certificate(options.client_root_pem);
    if (!root) return fail(ssl_error("client root"));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), root.get());
    // SSL_VERIFY_PEER alone would let a client without a certificate through; the second flag
    // fails its handshake.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return ctx;
}

Result<std::unique_ptr<SimTlsStream>> SimTlsStream::accept(Stream& raw, std::shared_ptr<SSL_CTX> ctx,
                                                         std::string_view max_version) {
  SSL* ssl = SSL_new(ctx.get());
  if (ssl == nullptr) return fail(ssl_error("new session"));
  if (!max_version.empty()) {
    const int v = version_number(std::string(max_version));
    if (v == 0 || SSL_set_max_proto_version(ssl, v) != 1) {
      SSL_free(ssl);
      return fail("devsim tls: cannot limit the version to \"" + std::string(max_version) + "\"");
    }
  }
  BIO* bio = BIO_new(stream_method());
  // The session takes over the single reference even though the BIO serves both directions, so
  // SSL_free releases it too.
  SSL_set_bio(ssl, bio, bio);
  std::unique_ptr<SimTlsStream> s(new SimTlsStream(raw, std::move(ctx), ssl));
  // Must come before SSL_accept, whose first read looks up the target. The pointer stays good
  // because the stream is on the heap and is handed on by unique_ptr.
  BIO_set_data(bio, &s->target_);
  if (SSL_accept(ssl) != 1) {
    s->closed_ = true;  // no closing alert after a failed handshake
    return fail(ssl_error("handshake"));
  }
  s->target_.handshaking = false;
  return s;
}

SimTlsStream::~SimTlsStream() {
  SSL_free(ssl_);
}

Result<std::size_t> SimTlsStream::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  std::uint8_t chunk[16 * 1024];
  for (;;) {
    std::size_t n = 0;
    int e = SSL_ERROR_NONE;
    std::optional<Error> failed;
    {
      std::lock_guard lock(ssl_mu_);
      // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a plain
      // wait for bytes into a failure.
      ERR_clear_error();
      if (SSL_read_ex(ssl_, buf.data(), buf.size(), &n) != 1) {
        e = SSL_get_error(ssl_, 0);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_ZERO_RETURN && e != SSL_ERROR_SYSCALL) failed = ssl_error("read");
        ERR_clear_error();
      }
    }
    // Only a try: waiting here could park the reader behind a writer blocked on the stream below,
    // and with it the reading of the peer's bytes.
    if (std::unique_lock w(write_mu_, std::try_to_lock); w.owns_lock()) TRY(send_out_locked());  // an alert the read produced
    if (e == SSL_ERROR_NONE) return n;
    if (failed) return fail(std::move(*failed));
    if (e != SSL_ERROR_WANT_READ) return fail(end_of_stream_error());
    // The peer's next bytes are awaited without the session, so writers go on meanwhile.
    auto got = raw_.read(chunk);
    if (!got) return fail(end_of_stream_error());  // every end of the bytes below reads as the end, as it always did
    std::lock_guard lock(ssl_mu_);
    if (target_.in_at == target_.in.size()) {
      target_.in.clear();
      target_.in_at = 0;
    }
    append(target_.in, ByteView(chunk, *got));
  }
}

Result<void> SimTlsStream::write(ByteView data) {
  if (data.empty()) return {};
  std::lock_guard w(write_mu_);
  TRY(write_locked(data));
  // One stream write for all the records of `data`, as a device's bulk transfer.
  return send_out_locked();
}

Result<void> SimTlsStream::write_locked(ByteView data) {
  std::lock_guard lock(ssl_mu_);
  if (closed_) return fail("devsim tls: write: use of closed connection");
  std::size_t n = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) return fail(ssl_error("write"));
  return {};
}

Result<void> SimTlsStream::write_parts(std::span<const ByteView> parts) {
  std::lock_guard w(write_mu_);
  TRY(write_parts_locked(parts));
  return send_out_locked();
}

// Example with full = 16384 and two parts of 10000 bytes: the first is gathered in record_, 6384
// bytes of the second complete it and are written, and the remaining 3616 go out last. One write
// of the joined 20000 bytes gives the same record sizes.
Result<void> SimTlsStream::write_parts_locked(std::span<const ByteView> parts) {
  if (SSL_version(ssl_) <= TLS1_VERSION) {
    // It may put an empty record before each write's records.
    record_.clear();
    for (ByteView part : parts) append(record_, part);
    return record_.empty() ? Result<void>{} : write_locked(record_);
  }
  // The session cuts each write into records of `full` bytes and a shorter
  // last one: so every write but the last is made of whole records.
  std::size_t full = SSL3_RT_MAX_PLAIN_LENGTH;
  if (const std::uint8_t code = SSL_SESSION_get_max_fragment_length(SSL_get_session(ssl_)); code != 0) {
    full = std::size_t{256} << code;  // the extension's codes 1..4: 512..4096
  }
  record_.clear();
  for (ByteView part : parts) {
    if (!record_.empty()) {
      // record_ is always shorter than full at this point, so the subtraction cannot wrap.
      const std::size_t take = std::min(full - record_.size(), part.size());
      append(record_, part.first(take));
      part = part.subspan(take);
      if (record_.size() < full) continue;
      TRY(write_locked(record_));
      record_.clear();
    }
    // A part of 40000 bytes with full = 16384 is written as 32768 bytes straight from the caller's
    // memory; the other 7232 wait in record_ for the next part.
    const std::size_t whole = part.size() - part.size() % full;
    if (whole > 0) TRY(write_locked(part.first(whole)));
    append(record_, part.subspan(whole));
  }
  if (!record_.empty()) TRY(write_locked(record_));
  return {};
}

Result<void> SimTlsStream::send_out_locked() {
  // Goes round until out is empty, because a reader may add bytes while the stream below is being
  // written with ssl_mu_ free.
  for (;;) {
    {
      std::lock_guard lock(ssl_mu_);
      sending_.swap(target_.out);  // both keep their room: no allocation per write
    }
    if (sending_.empty()) return {};
    auto sent = raw_.write(sending_);
    // Cleared even when the write failed: the next swap would otherwise put bytes already handed
    // over back into out.
    sending_.clear();
    TRY(sent);
  }
}

void SimTlsStream::close() {
  // A writer blocked on the stream below keeps write_mu_: the alert is then
  // skipped, and closing that stream wakes the writer.
  std::unique_lock w(write_mu_, std::try_to_lock);
  bool alert = false;
  {
    std::lock_guard lock(ssl_mu_);
    if (!closed_) {
      // Set under ssl_mu_, so later writes fail in write_locked() and a second close() sends no
      // second alert, though it still closes the stream below.
      closed_ = true;
      alert = w.owns_lock();
      if (alert) SSL_shutdown(ssl_);
      ERR_clear_error();
    }
  }
  if (alert) (void)send_out_locked();  // the alert is a courtesy; the peer may be gone
  if (w.owns_lock()) w.unlock();
  raw_.close();
}

std::string SimTlsStream::version() const { return SSL_get_version(ssl_); }
std::string SimTlsStream::cipher() const { return SSL_get_cipher_name(ssl_); }

}  // namespace tobrin::devsim
