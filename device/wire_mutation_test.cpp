// Bounded random mutation of what daemons and devices send: every decoder of
// the device layer must fail cleanly or succeed, never crash or over-allocate.
#include <gtest/gtest.h>

#include <random>

#include "device/lockdown.h"
#include "device/pair_record.h"
#include "device/usbmux.h"
#include "plist/plist.h"

namespace tobrin::device {
namespace {

// Reads come from fixed bytes; writes are dropped.
class ReplayStream final : public Stream {
 public:
  // Members are initialised in declaration order, so data_ already holds the bytes when reader_ is
  // built over it. Swapping the two declarations below would build reader_ on a buffer that does
  // not exist yet.
  explicit ReplayStream(Bytes data) : data_(std::move(data)), reader_(data_) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return reader_.read(buf); }
  Result<void> write(ByteView) override { return {}; }
  void close() override {}
  void set_read_deadline(Clock::time_point) override {}
  void set_write_deadline(Clock::time_point) override {}

 private:
  Bytes data_;
  SpanReader reader_;
};

// Applies one to eight random edits to a copy, so the seed stays intact for later rounds. An
// emptied buffer ends the loop early, and an empty input comes back unchanged.
Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes out = in;
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && !out.empty(); ++i) {
    // Drawn again for each edit because the size changes; the loop condition keeps the buffer
    // non-empty, so the modulo is defined and at is a valid index for the overwrite and the erase.
    std::size_t at = rng() % out.size();
    switch (rng() % 4) {
      case 0: out[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: out.erase(out.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 2: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      // Cuts the buffer to its first at bytes; at == 0 empties it and so ends the edits.
      default: out.resize(at); break;
    }
  }
  return out;
}

Bytes usbmux_packet(const plist::Dictionary& d, plist::Encoding kind) {
  Bytes body = MUST(plist::encode_plist(plist::Value(d), kind));
  Bytes out;
  // The first word counts these four 4-byte words as well as the body: a 100-byte body gives 116.
  // All four go out little-endian.
  for (std::uint32_t v : {static_cast<std::uint32_t>(body.size() + 16), 1u, 8u, 1u}) append_le(out, v);
  append(out, body);
  return out;
}

Bytes frame(const plist::Dictionary& d, plist::Encoding kind) {
  Bytes body = MUST(plist::encode_plist(plist::Value(d), kind));
  Bytes out;
  // Unlike the usbmux length, this one is big-endian and leaves itself out: a 100-byte body gives
  // 100.
  append_be<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  append(out, body);
  return out;
}

TEST(DeviceMutation, DaemonReplies) {
  plist::Dictionary props;
  props.add("ConnectionType", plist::make_string("USB"));
  props.add("SerialNumber", plist::make_string("UDID-1"));
  props.add("DeviceID", plist::make_int(3));
  plist::Dictionary entry;
  entry.add("DeviceID", plist::make_int(3));
  entry.add("MessageType", plist::make_string("Attached"));
  entry.add("Properties", plist::Value(props));
  plist::Array list;
  list.items.emplace_back(entry);
  plist::Dictionary reply;
  reply.add("DeviceList", plist::Value(list));
  plist::Dictionary record;
  record.add("PairRecordData", plist::make_data(Bytes(40, 7)));
  std::vector<Bytes> seeds;
  // Each reply is encoded both ways, so the mutations reach the XML and the binary decoder alike.
  for (auto kind : {plist::Encoding::kXml, plist::Encoding::kBinary}) {
    seeds.push_back(usbmux_packet(reply, kind));
    seeds.push_back(usbmux_packet(record, kind));
  }
  // A fixed seed gives the same mutations on every run, so a failing round can be repeated. Adding
  // or removing an rng() call shifts all later inputs.
  std::mt19937 rng(20261231);
  for (int i = 0; i < 2000; ++i) {
    // Four seeds over 2000 rounds give each one 500 mutations. The same bytes then go to three
    // separate connections, since reading uses a stream up.
    Bytes input = mutate(seeds[i % seeds.size()], rng);
    // Random replies: any outcome, as long as nothing breaks.
    {
      UsbmuxConn c(std::make_unique<ReplayStream>(input));
      (void)c.list_devices();
    }
    {
      UsbmuxConn c(std::make_unique<ReplayStream>(input));
      (void)c.read_pair_record("UDID-1");
    }
    {
      UsbmuxConn c(std::make_unique<ReplayStream>(input));
      (void)c.connect_device(3, 62078);
    }
  }
}

// Every client gets each kind of reply, including those meant for another request, so missing and
// unexpected keys are covered as well as damaged bytes.
TEST(DeviceMutation, LockdownRepliesAndPairRecords) {
  plist::Dictionary service;
  service.add("Port", plist::make_uint(49152));
  service.add("Service", plist::make_string("com.apple.afc"));
  service.add("EnableServiceSSL", plist::make_bool(true));
  plist::Dictionary value;
  plist::Dictionary inner;
  inner.add("ProductVersion", plist::make_string("16.5"));
  value.add("Value", plist::Value(inner));
  plist::Dictionary session;
  session.add("SessionID", plist::make_string("S"));
  session.add("EnableSessionSSL", plist::make_bool(false));
  plist::Dictionary rec;
  rec.add("HostID", plist::make_string("H"));
  rec.add("DeviceCertificate", plist::make_data(Bytes(30, 1)));
  rec.add("EscrowBag", plist::make_data(Bytes(8, 2)));
  std::vector<Bytes> seeds;
  for (auto kind : {plist::Encoding::kXml, plist::Encoding::kBinary}) {
    seeds.push_back(frame(service, kind));
    seeds.push_back(frame(value, kind));
    seeds.push_back(frame(session, kind));
  }
  Bytes record_xml = MUST(plist::encode_plist(plist::Value(rec), plist::Encoding::kXml));
  Bytes record_bin = MUST(plist::encode_plist(plist::Value(rec), plist::Encoding::kBinary));
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Seeds 0 to 2 are XML and 3 to 5 binary. The pair record takes its own mutation further down,
    // from the XML form in odd rounds and the binary one in even rounds.
    Bytes input = mutate(seeds[i % seeds.size()], rng);
    // Random replies and records: any outcome, as long as nothing breaks.
    LockdownClient a(new_service_conn(std::make_unique<ReplayStream>(input)));
    (void)a.start_service("com.apple.afc");
    LockdownClient b(new_service_conn(std::make_unique<ReplayStream>(input)));
    (void)b.get_all_values();
    LockdownClient c(new_service_conn(std::make_unique<ReplayStream>(input)));
    (void)c.start_session(PairRecord{});
    (void)parse_pair_record("U", mutate(i % 2 ? record_xml : record_bin, rng));
  }
}

}  // namespace
}  // namespace tobrin::device
