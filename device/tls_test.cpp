/*
 * Runs real TLS sessions over local socket pairs, with the host's side reached through ServiceConn
 * and the device's side simulated on a thread. A typical test takes a pair record from one shared
 * set of certificates, changes it if needed, turns it into a configuration and enables TLS, then
 * exchanges bytes. The host closes before the device thread is joined, because the echo loop ends
 * only when its stream does; what that thread recorded is read after the join. Further tests check
 * the simulated device's own TLS stream, the PEM readers, and how deadlines and hang-ups surface.
 */
#include "device/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "device/pem.h"
#include "device/service_conn.h"
#include "device/testing/test_support.h"
#include "testing/devsim/certs.h"
#include "testing/devsim/sim_tls.h"

namespace tobrin::device {
namespace {

using devsim::KeyCert;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both device certificates come from the same host root, so a chain check could not tell them
// apart and only the pinned bytes can. The stranger is self-signed and stands outside that root,
// for the device to refuse.
struct Pki {
  devsim::HostIdentity host;
  KeyCert device, other_device, stranger;
  Pki() {
    host = MUST(devsim::generate_host_identity());
    device = MUST(devsim::generate_device_cert(host.root, "DEV-1"));
    other_device = MUST(devsim::generate_device_cert(host.root, "DEV-2"));
    stranger = MUST(devsim::generate_self_signed("Stranger"));
  }

  // Builds a new record at each call, so a test may spoil its own copy without touching the shared
  // certificates.
  PairRecord record() const {
    PairRecord r;
    r.udid = "DEV-1";
    r.host_id = host.host_id;
    r.system_buid = host.system_buid;
    r.host_certificate = bytes_of(host.host.cert_pem);
    r.host_private_key = bytes_of(host.host.key_pem);
    r.root_certificate = bytes_of(host.root.cert_pem);
    r.root_private_key = bytes_of(host.root.key_pem);
    r.device_certificate = bytes_of(device.cert_pem);
    return r;
  }
};

// Made at first use and then shared by the tests of the process, so the keys are generated once.
// It is const: cases alter a record, not this.
const Pki& pki() {
  static const Pki p;
  return p;
}

// A simulated device end: TLS server, then echoes until the client closes.
class DeviceEnd {
 public:
  // The server's context also gets the host root, against which it checks the host's certificate.
  // The thread captures `this`, so the object must stay where it was built; its members all exist
  // before the thread starts.
  explicit DeviceEnd(std::string max_version = "") {
    auto ctx = MUST(devsim::make_server_tls(pki().device, {max_version, pki().host.root.cert_pem}));
    auto pair = MUST(net::socket_pair());
    client_ = std::move(pair.first);
    server_ = std::move(pair.second);
    thread_ = std::thread([this, ctx] {
      auto tls = devsim::SimTlsStream::accept(*server_, ctx);
      if (!tls) {
        // These results are plain members without a lock: a test may read them only after join().
        handshake_error_ = tls.error().text();
        return;
      }
      version_ = (*tls)->version();
      cipher_ = (*tls)->cipher();
      std::uint8_t buf[4096];
      for (;;) {
        auto n = (*tls)->read(buf);
        if (!n) {
          // True only when the loop ended with an end of stream. Another read error, or a failed
          // echo below, leaves it false.
          clean_end_ = n.error().is_end_of_stream();
          return;
        }
        if (!(*tls)->write({buf, *n})) return;
      }
    });
  }
  // The shutdown comes first: it wakes a thread still blocked in the handshake or a read, as when
  // a failed assertion leaves the test early. Joining first could wait forever.
  ~DeviceEnd() {
    server_->shutdown();
    if (thread_.joinable()) thread_.join();
  }
  StreamPtr take() { return std::move(client_); }
  // To be called once, after the host has closed or the handshake has failed; with a live session
  // the echo loop would keep it waiting.
  void join() { thread_.join(); }
  std::string handshake_error_, version_, cipher_;
  bool clean_end_ = false;

 private:
  std::unique_ptr<net::FdStream> client_, server_;
  std::thread thread_;
};

TEST(DeviceTls, SessionWithTheRightPairRecord) {
  DeviceEnd dev;
  ServiceConn conn(dev.take());
  // Taken before the switch, to show below that TLS is laid over this very stream and does not
  // replace it.
  Stream& raw = conn.raw_conn();
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  EXPECT_TRUE(conn.tls_enabled());
  EXPECT_EQ(&conn.raw_conn(), &raw);
  ASSERT_TRUE(conn.write(as_bytes("ping")));
  std::uint8_t buf[4];
  ASSERT_TRUE(read_full(conn, buf));
  EXPECT_EQ(as_chars(buf), "ping");

  // A second switch must be refused without harm to the first session, which the "pong" exchange
  // then proves.
  auto again = conn.enable_tls(MUST(host_tls_config(pki().record())));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("already"), std::string::npos);
  ASSERT_TRUE(conn.write(as_bytes("pong")));  // still through the first layer
  ASSERT_TRUE(read_full(conn, buf));
  EXPECT_EQ(as_chars(buf), "pong");

  conn.close();
  dev.join();
  EXPECT_TRUE(dev.clean_end_) << "closing alert expected before the socket closed";
}

TEST(DeviceTls, DeviceThatOffersOnlyTls10) {
  DeviceEnd dev("1.0");
  ServiceConn conn(dev.take());
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  ASSERT_TRUE(conn.write(as_bytes("x")));
  std::uint8_t b[1];
  ASSERT_TRUE(read_full(conn, b));
  conn.close();
  dev.join();
  // The library's name for TLS 1.0. The session comes about only because the context lowers both
  // its minimum version and its security level.
  EXPECT_EQ(dev.version_, "TLSv1");
}

// A device that takes the client's order (as the library's server does by
// default) picks AES-128-GCM over the library's first choice, AES-256-GCM.
TEST(DeviceTls, OffersAes128GcmFirst) {
  struct Case {
    const char* max_version;
    const char* cipher;
  };
  // Two cases because the library keeps two lists: the TLS 1.3 suites and the ciphers of older
  // versions. Under 1.2 the result is the second entry of our list, as the ECDSA cipher before it
  // does not fit the device's RSA certificate.
  for (const Case& c : {Case{"", "TLS_AES_128_GCM_SHA256"}, Case{"1.2", "ECDHE-RSA-AES128-GCM-SHA256"}}) {
    DeviceEnd dev(c.max_version);
    ServiceConn conn(dev.take());
    ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record())))) << c.max_version;
    ASSERT_TRUE(conn.write(as_bytes("x")));
    std::uint8_t b[1];
    ASSERT_TRUE(read_full(conn, b));
    conn.close();
    dev.join();
    EXPECT_EQ(dev.cipher_, c.cipher) << c.max_version;
  }
}

// The reordering neither drops nor adds a cipher: the offer is the library's
// default set at the context's security level.
TEST(DeviceTls, OffersTheDefaultSetOfCiphers) {
  auto names = [](SSL_CTX* ctx) {
    std::vector<std::string> out;
    // The list belongs to the context and must not be freed here.
    STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) out.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)));
    return out;
  };
  const TlsConfig config = MUST(host_tls_config(pki().record()));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> plain(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // Same security level as our context; at a higher one the library would leave weak ciphers out
  // and the sets would differ for that reason alone.
  ASSERT_EQ(SSL_CTX_set_cipher_list(plain.get(), "DEFAULT:@SECLEVEL=0"), 1);
  const auto ours = names(config.ctx()), defaults = names(plain.get());
  EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), std::set<std::string>(defaults.begin(), defaults.end()));
  // The sets above hide duplicates; equal sizes show that moving a cipher to the front did not
  // list it twice.
  EXPECT_EQ(ours.size(), defaults.size());
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.front(), "TLS_AES_128_GCM_SHA256");
}

TEST(DeviceTls, HandshakeFailsForTheWrongPeerAndStaysPlain) {
  struct Case {
    const char* name;
    std::function<void(PairRecord&)> change;
    const char* error;
  };
  // The first case passes any chain check, having the same root, and fails on the pinned bytes.
  // The other two leave the pinned DER empty: the configuration is still built, but the handshake
  // then accepts no device at all.
  std::vector<Case> cases = {
      {"another device's certificate", [](PairRecord& r) { r.device_certificate = bytes_of(pki().other_device.cert_pem); },
       "device certificate rejected"},
      {"no device certificate", [](PairRecord& r) { r.device_certificate.clear(); }, "device certificate rejected"},
      {"device certificate without a PEM block", [](PairRecord& r) { r.device_certificate = bytes_of("junk"); },
       "device certificate rejected"},
  };
  for (const Case& c : cases) {
    DeviceEnd dev;
    ServiceConn conn(dev.take());
    PairRecord r = pki().record();
    c.change(r);
    auto e = conn.enable_tls(MUST(host_tls_config(r)));
    ASSERT_FALSE(e) << c.name;
    EXPECT_NE(e.error().text().find(c.error), std::string::npos) << c.name << ": " << e.error().text();
    EXPECT_FALSE(conn.tls_enabled()) << c.name;
    // The device thread has ended by a failed handshake, but its socket lives as long as `dev`, so
    // this write shows that the host's end was not closed.
    EXPECT_TRUE(conn.raw_conn().write(as_bytes("plain"))) << c.name;  // raw stream still open
  }
}

// The device refuses a host certificate that its pairing root did not issue.
// Under TLS 1.3 the client learns it at the first read, under 1.2 in the handshake.
TEST(DeviceTls, DeviceRefusesAnUnknownHost) {
  for (const char* version : {"1.2", ""}) {
    DeviceEnd dev(version);
    ServiceConn conn(dev.take());
    PairRecord r = pki().record();
    // Certificate and key are both replaced, so they match and the local configuration succeeds;
    // the refusal has to come from the device.
    r.host_certificate = bytes_of(pki().stranger.cert_pem);
    r.host_private_key = bytes_of(pki().stranger.key_pem);
    bool failed = !conn.enable_tls(MUST(host_tls_config(r)));
    if (!failed) {
      (void)conn.write(as_bytes("x"));  // a refused peer may fail here or on the read below
      std::uint8_t b[1];
      failed = !read_full(conn, b);
    }
    EXPECT_TRUE(failed) << version;
    dev.join();
    EXPECT_FALSE(dev.handshake_error_.empty()) << version;
  }
}

TEST(DeviceTls, HostConfigChecksKeyAndCertificate) {
  PairRecord r = pki().record();
  // Both faults at once: the key is empty and the certificate is junk. The error must name the
  // missing part, which shows that emptiness is checked before parsing.
  r.host_private_key.clear();
  r.host_certificate = bytes_of("not even parsed");
  auto empty = host_tls_config(r);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("no host certificate or key"), std::string::npos);

  r = pki().record();
  // Each half parses on its own; only the comparison of key and certificate can fail.
  r.host_private_key = bytes_of(pki().stranger.key_pem);  // the wrong host key
  auto mismatch = host_tls_config(r);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().text().find("parse host certificate and key"), std::string::npos);

  r = pki().record();
  r.host_certificate = bytes_of("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_FALSE(host_tls_config(r));
}

TEST(DevicePem, ReadsTheFirstBlockOfItsKindOrNothing) {
  const KeyCert& d = pki().device;
  EXPECT_TRUE(ossl::read_pem_certificate(d.cert_pem));
  EXPECT_TRUE(ossl::read_pem_private_key(d.key_pem));
  // Key and certificate together: each reader finds its own block.
  const std::string both = d.key_pem + d.cert_pem;
  EXPECT_TRUE(ossl::read_pem_certificate(both));
  EXPECT_TRUE(ossl::read_pem_private_key(both));
  EXPECT_FALSE(ossl::read_pem_certificate(d.key_pem));
  EXPECT_FALSE(ossl::read_pem_private_key(d.cert_pem));
  EXPECT_FALSE(ossl::read_pem_certificate(std::string_view()));
  EXPECT_FALSE(ossl::read_pem_certificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
  ERR_clear_error();  // the failures' reasons are left for the caller
}

// The device echoes while the host still sends. Were the 1 MiB written before any read, both
// directions could fill their socket buffers and neither side would move on; hence the writer's
// own thread.
TEST(DeviceTls, OneReaderAndOneWriterAtOnce) {
  DeviceEnd dev;
  ServiceConn conn(dev.take());
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  constexpr std::size_t kTotal = 1 << 20;
  std::thread writer([&] {
    Bytes chunk(4096, 'z');
    for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) ASSERT_TRUE(conn.write(chunk));
  });
  Bytes got(kTotal);
  ASSERT_TRUE(read_full(conn, got));
  writer.join();
  EXPECT_EQ(std::count(got.begin(), got.end(), 'z'), static_cast<std::ptrdiff_t>(kTotal));
  conn.close();
}

// The simulated device reads the host's messages on one task while others
// send on the same session, as its services do: every byte both ways must
// arrive intact and each writer's messages whole and in order.
TEST(SimulatedDeviceTls, ReadsWhileItsWritersSend) {
  constexpr int kWriters = 2;
  constexpr std::uint32_t kMessages = 400;
  constexpr std::size_t kMessage = 1000;
  constexpr std::size_t kHostBytes = std::size_t{1} << 20;
  auto ctx = MUST(devsim::make_server_tls(pki().device, {"", pki().host.root.cert_pem}));
  auto pair = MUST(net::socket_pair());
  std::unique_ptr<net::FdStream> server = std::move(pair.second);
  std::size_t device_got = 0;
  bool device_intact = true;
  std::thread device([&] {
    auto tls = MUST(devsim::SimTlsStream::accept(*server, ctx));
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        // Byte 0 and bytes 5 to 999 hold the writer's letter, bytes 1 to 4 its sequence number,
        // low byte first. Writer 1's message 258 is 'b', 02 01 00 00, then 995 times 'b'.
        Bytes m(kMessage, static_cast<std::uint8_t>('a' + w));
        for (std::uint32_t seq = 0; seq < kMessages; ++seq) {
          store_le(m.data() + 1, seq, 4);
          if (!tls->write(m)) return;
        }
      });
    }
    // Smaller than the host's 4096-byte chunks, so one chunk takes more than one read.
    std::uint8_t buf[3000];
    while (device_got < kHostBytes) {
      auto n = tls->read(buf);
      if (!n) break;
      device_intact = device_intact && std::all_of(buf, buf + *n, [](std::uint8_t b) { return b == 'h'; });
      device_got += *n;
    }
    // The writers must be done before the close, or it would cut their messages off.
    for (auto& t : writers) t.join();
    tls->close();
  });
  ServiceConn conn(std::move(pair.first));
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  std::thread host_writer([&] {
    Bytes chunk(4096, 'h');
    for (std::size_t sent = 0; sent < kHostBytes; sent += chunk.size()) {
      if (!conn.write(chunk)) return;
    }
  });
  // The next sequence number due from each writer: the two may interleave freely, but each one's
  // messages must come in order.
  std::uint32_t next[kWriters] = {};
  Bytes m(kMessage);
  std::string broken;
  for (std::uint32_t i = 0; i < kWriters * kMessages && broken.empty(); ++i) {
    // A failed read gives -1. The range check comes first in the condition below, so `next` is
    // never indexed with a bad letter.
    const int w = read_full(conn, m) ? m[0] - 'a' : -1;
    if (w < 0 || w >= kWriters || load_le<std::uint32_t>(m.data() + 1) != next[w]++ ||
        !std::all_of(m.begin() + 5, m.end(), [&](std::uint8_t b) { return b == m[0]; })) {
      broken = "message " + std::to_string(i) + " lost or mangled";
    }
  }
  EXPECT_EQ(broken, "");
  // After a broken message nobody reads any more, and both joins below could wait forever on
  // blocked writers.
  if (!broken.empty()) conn.close();  // ends every task of both ends
  host_writer.join();
  device.join();
  EXPECT_EQ(device_got, kHostBytes);
  EXPECT_TRUE(device_intact);
  if (broken.empty()) conn.close();
}

// The host's raw stream, every byte it reads kept while `keep` is set.
class ReadTap final : public Stream {
 public:
  explicit ReadTap(StreamPtr inner) : inner_(std::move(inner)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = TRY(inner_->read(buf));
    // The flag is looked at after the read returns, so a read already waiting when it is set is
    // kept too. A failed read has returned before this and keeps nothing.
    if (keep) append(kept, ByteView(buf.data(), n));
    return n;
  }
  Result<void> write(ByteView data) override { return inner_->write(data); }
  void close() override { inner_->close(); }
  void set_read_deadline(Clock::time_point t) override { inner_->set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { inner_->set_write_deadline(t); }
  std::atomic<bool> keep = false;
  Bytes kept;  // read once the host's reader is done

 private:
  StreamPtr inner_;
};

// Written in parts, bytes leave the simulated device in the very records
// that one write of the joined parts makes, at every version (each record's
// length, and no record more or fewer), and arrive whole and in order.
TEST(SimulatedDeviceTls, PartsGoOutInTheRecordsOfOneJoinedWrite) {
  // The most plain text one TLS record carries.
  constexpr std::size_t kRecord = 16384;
  const std::vector<std::vector<std::size_t>> cases = {
      {32, kRecord - 32, 3 * kRecord},  // a fragment's header and its piece, ending on a record
      {32, 40, 70000},
      {1, 1, 1},
      {kRecord, 0, kRecord + 1},
      {5, 20000, 30000, 3},
  };
  std::vector<Bytes> joined;
  Bytes expected;
  for (const auto& sizes : cases) {
    Bytes all;
    for (std::size_t n : sizes) {
      // Each byte depends on its position and its case, so lost or swapped bytes show. The case
      // {1, 1, 1} gives 3, 10, 17.
      for (std::size_t i = 0; i < n; ++i) all.push_back(static_cast<std::uint8_t>(all.size() * 7 + sizes.size()));
    }
    append(expected, all);
    joined.push_back(std::move(all));
  }
  // The length of every record the host reads after the handshake.
  auto records = [&](const char* version, bool in_parts) {
    auto ctx = MUST(devsim::make_server_tls(pki().device, {version, pki().host.root.cert_pem}));
    auto pair = MUST(net::socket_pair());
    std::unique_ptr<net::FdStream> server = std::move(pair.second);
    std::thread device([&] {
      auto tls = MUST(devsim::SimTlsStream::accept(*server, ctx));
      std::uint8_t go[1];
      // A rendezvous: the device sends "r" and waits for "g" before the bulk. Otherwise the host's
      // large read could take the first records along with the handshake's last bytes, before the
      // tap keeps anything.
      if (tls->write(as_bytes("r")) && read_full(*tls, go)) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
          std::vector<ByteView> parts;
          std::size_t at = 0;
          // A size of 0 makes an empty part, which must not produce a record of its own.
          for (std::size_t n : cases[c]) {
            parts.push_back(ByteView(joined[c]).subspan(at, n));
            at += n;
          }
          if (!(in_parts ? tls->write_parts(parts) : tls->write(joined[c]))) break;
        }
      }
      (void)tls->read(go);  // until the host closes
      tls->close();
    });
    auto tap_owner = std::make_unique<ReadTap>(std::move(pair.first));
    // Stays valid after the move below: ownership changes, the object does not.
    ReadTap& tap = *tap_owner;
    ServiceConn conn(std::move(tap_owner));
    std::vector<std::size_t> lengths;
    EXPECT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
    std::uint8_t ready[1];
    EXPECT_TRUE(read_full(conn, ready));
    tap.keep = true;  // the handshake and the session's own messages are behind
    EXPECT_TRUE(conn.write(as_bytes("g")));
    Bytes got(expected.size());
    EXPECT_TRUE(read_full(conn, got));
    EXPECT_EQ(got, expected) << (in_parts ? "in parts" : "joined");
    conn.close();
    device.join();
    // A record header has 5 bytes, the last two being the length, high byte first: 40 00 is 16384.
    // The next header then lies 5 + 16384 bytes on.
    for (std::size_t at = 0; at + 5 <= tap.kept.size();) {
      const std::size_t n = (std::size_t{tap.kept[at + 3]} << 8) | tap.kept[at + 4];
      lengths.push_back(n);
      at += 5 + n;
    }
    return lengths;
  };
  for (const char* version : {"1.0", "1.1", "1.2", ""}) {
    SCOPED_TRACE(std::string("version ") + version);
    const std::vector<std::size_t> whole = records(version, false);
    // The five cases need at least 4 + 5 + 1 + 3 + 4 = 17; the second, for one, has 70072 bytes
    // and so 5 records. A version may add records of its own, hence no exact count.
    EXPECT_GE(whole.size(), 17u);  // at least ceil(size / 16384) for each write
    EXPECT_EQ(records(version, true), whole);
  }
}

// After the handshake the session reads the socket itself: a read stopped
// by its deadline leaves the session whole, and the peer's bytes that came
// meanwhile are read once the deadline is lifted.
TEST(DeviceTls, ReadDeadlineLeavesTheSessionWhole) {
  DeviceEnd dev;
  ServiceConn conn(dev.take());
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  std::uint8_t buf[4];
  conn.set_read_deadline(Clock::now() + std::chrono::milliseconds(30));
  auto idle = conn.read(buf);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().is_timeout()) << idle.error().text();
  ASSERT_TRUE(conn.write(as_bytes("ping")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the echo waits on the socket
  // Already past: the read must time out although the echo is waiting, and must not lose those
  // bytes, which the read after the deadline is lifted gets whole.
  conn.set_read_deadline(Clock::now() - std::chrono::seconds(1));
  auto late = conn.read(buf);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is_timeout()) << late.error().text();
  conn.set_read_deadline(Clock::time_point::max());
  ASSERT_TRUE(read_full(conn, buf));
  EXPECT_EQ(as_chars(buf), "ping");
  conn.close();
  dev.join();
  EXPECT_TRUE(dev.clean_end_);
}

// A device that hangs up without its closing alert ends the stream.
TEST(DeviceTls, HangUpAfterDataReadsAsTheEnd) {
  auto ctx = MUST(devsim::make_server_tls(pki().device, {"", pki().host.root.cert_pem}));
  auto pair = MUST(net::socket_pair());
  std::unique_ptr<net::FdStream> server = std::move(pair.second);
  std::thread device([&] {
    auto tls = devsim::SimTlsStream::accept(*server, ctx);
    if (!tls) return;
    Bytes bulk(200 * 1024);
    // 251 is prime, so the pattern does not line up with records: a lost block of 16384 bytes
    // would shift it by 69.
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<std::uint8_t>(i % 251);
    (void)(*tls)->write(bulk);
    // Ends the socket under the session without closing TLS, so no closing alert is sent.
    server->shutdown();
  });
  ServiceConn conn(std::move(pair.first));
  ASSERT_TRUE(conn.enable_tls(MUST(host_tls_config(pki().record()))));
  Bytes got(200 * 1024);
  ASSERT_TRUE(read_full(conn, got));
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 251) << i;
  std::uint8_t more[1];
  auto end = conn.read(more);
  device.join();
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is_end_of_stream()) << end.error().text();
}

TEST(DeviceTls, RawDeadlineBoundsTheHandshake) {
  // The far end stays open inside `pair`, so the handshake waits for an answer and does not meet
  // an end of stream.
  auto pair = MUST(net::socket_pair());  // a peer that never answers
  ServiceConn conn(std::move(pair.first));
  conn.raw_conn().set_deadline(Clock::now() + std::chrono::milliseconds(50));
  auto r = conn.enable_tls(MUST(host_tls_config(pki().record())));
  ASSERT_FALSE(r);
  // The timeout must still be recognisable after the handshake has wrapped the error in its own
  // text.
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
}

}  // namespace
}  // namespace tobrin::device
