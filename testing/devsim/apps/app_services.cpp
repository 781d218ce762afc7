/*
 * Plays the device end of six services, each serve_ function running one connection over any
 * Stream until the peer closes, a read or write fails, or the script ends. Each service shares a
 * Sim struct with the test, guarded by its mu: settings go in and records of the traffic come out.
 * Locks are dropped before replies are written and before sleeps, so a slow peer cannot block a
 * test that inspects the state. The installer has the longest path: serve_installer reads a
 * request, check_stream parses and records the zip stream behind it, and only then are the replies
 * chosen and sent.
 */
#include "testing/devsim/apps/app_services.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/bytes.h"
#include "device/plist_fields.h"
#include "device/services/dev_mode_words.h"
#include "device/services/location_simulation_words.h"
#include "device/services/profile_service_words.h"
#include "device/services/zip_conduit_words.h"
#include "plist/plist.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/serve_loop.h"

namespace tobrin::devsim::apps {

namespace dm = device::services::dev_mode;
namespace ls = device::services::location_simulation;
namespace ps = device::services::profile_service;
namespace zc = device::services::zip_conduit;
using plist::Dictionary;
using plist::Value;
using services::FaultMode;
using services::frame;
using services::reply;
using services::serve_loop;

namespace {

using device::string_at;

// 16 MiB. It bounds the installer's request and its metadata entry, which are both held in memory
// whole; a 4-byte length could otherwise ask for almost 4 GiB.
constexpr std::uint32_t kMaxMessage = 16u << 20;

// The elements of an initializer_list are const, so values are copied out of it even where the
// caller moved them in.
Value d(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary out;
  for (const auto& [k, v] : entries) out.add(std::string(k), v);
  return Value(std::move(out));
}

Value s(std::string_view v) { return plist::make_string(std::string(v)); }

// Reads the installer's stream through a large buffer.
class StreamReader {
 public:
  // The buffer reads ahead, so once a StreamReader exists all input of the connection must come
  // through it; a direct read would miss the bytes already buffered.
  explicit StreamReader(Reader& r) : r_(r), buf_(256 * 1024) {}
  Result<void> exact(std::span<std::uint8_t> out) {
    // An empty span returns without touching the stream, which lets zero-length names pass. A span
    // larger than the buffer is filled over several rounds.
    while (!out.empty()) {
      TRY(fill());
      std::size_t n = std::min(out.size(), end_ - begin_);
      std::memcpy(out.data(), buf_.data() + begin_, n);
      begin_ += n;
      out = out.subspan(n);
    }
    return {};
  }
  // Hands `n` bytes to `sink` in the pieces they arrive in.
  template <class Sink>
  Result<void> consume(std::uint64_t n, Sink&& sink) {
    // With n at 0 the stream is not read and the sink is not called, so an empty entry cannot
    // block waiting for bytes.
    while (n > 0) {
      TRY(fill());
      // The minimum is taken in 64 bits; the result is at most the buffer's content.
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
      sink(ByteView(buf_.data() + begin_, k));
      begin_ += k;
      n -= k;
    }
    return {};
  }

 private:
  Result<void> fill() {
    // Refills only once everything buffered is used up, so unread bytes are not overwritten. The
    // loops in exact and consume rely on read giving at least one byte or an error.
    if (begin_ < end_) return {};
    begin_ = 0;
    end_ = TRY(r_.read(buf_));
    return {};
  }
  Reader& r_;
  Bytes buf_;
  std::size_t begin_ = 0, end_ = 0;
};

// An extra field must be whole records of 2-byte id, 2-byte length, data.
bool valid_extra(ByteView x) {
  // Walks from record to record by the stated lengths and must land exactly on the end. In 13
  // bytes, a first record of length 9 ends at 4 + 9 = 13 and passes; length 10 ends at 14 and
  // length 7 at 11, with no room for another header, and both fail.
  std::size_t i = 0;
  while (i + 4 <= x.size()) i += 4 + load_le(x.data() + i + 2, 2);
  return i == x.size();
}

// Reads and checks the whole stream after the request; "" when it is sound.
std::string check_stream(StreamReader& in, InstallerSim& sim) {
  // Collected locally without the lock and published by record, which every exit calls first. An
  // entry is added only after all its checks, so after a failure the list holds the good entries
  // before it.
  std::vector<ReceivedEntry> entries;
  std::optional<Dictionary> metadata;
  std::uint64_t bytes = 0;
  auto record = [&] {
    std::lock_guard lock(sim.mu);
    sim.entries = entries;
    sim.metadata = metadata;
    sim.bytes = bytes;
  };
  for (;;) {
    std::uint8_t sig[4];
    if (auto r = in.exact(sig); !r) return record(), "stream ended before its terminator: " + r.error().text();
    std::uint32_t signature = static_cast<std::uint32_t>(load_le(sig, 4));
    // The terminator is recognised by its signature alone; nothing behind it is parsed.
    if (signature == zc::kStreamTerminator) break;
    if (signature != zc::kLocalHeaderSignature) return record(), "bad signature after " + std::to_string(entries.size()) + " entries";
    // A local file header has 30 fixed bytes, and the 4 of the signature are already read.
    std::uint8_t h[26];
    if (!in.exact(h)) return record(), "stream ended inside a header";
    // Offsets are counted from the signature, as in the ZIP format, hence the minus 4: u16(26),
    // the name length, reads h[22] and h[23].
    auto u16 = [&](int off) { return static_cast<std::uint32_t>(load_le(h + off - 4, 2)); };
    auto u32 = [&](int off) { return static_cast<std::uint32_t>(load_le(h + off - 4, 4)); };
    ReceivedEntry e;
    e.crc = u32(14);
    e.size = u32(18);
    // Both lengths are 16-bit fields, so neither allocation can exceed 65535 bytes.
    std::string name(u16(26), '\0');
    Bytes extra(u16(28));
    // Name first, then extra field, as they lie in the stream; the || keeps that order.
    if (!in.exact(std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())) || !in.exact(extra)) {
      return record(), "stream ended inside an entry name";
    }
    e.name = name;
    e.folder = name.ends_with('/');
    // Offsets 6 and 8 are the flags and the compression method. Zero flags rule out encryption and
    // a data descriptor after the data, and method 0 means stored, so the size in the header is
    // exactly what consume must read.
    if (u16(4) != zc::kVersionNeeded || u16(6) != 0 || u16(8) != 0) return record(), e.name + ": not a plain stored entry";
    if (u16(10) != zc::kDosTime || u16(12) != zc::kDosDate) return record(), e.name + ": unexpected time stamp";
    // Offsets 18 and 22 are the compressed and uncompressed size, which are equal for stored data.
    if (u32(22) != e.size) return record(), e.name + ": sizes differ";
    if (extra.size() != zc::kExtraFieldSize || !valid_extra(extra)) return record(), e.name + ": bad extra field";
    if (e.folder && (e.size != 0 || e.crc != 0)) return record(), e.name + ": folder entry with data";
    // Gives the start value 0, which is also the CRC-32 of no data, so an empty entry must state
    // 0.
    uLong crc = crc32(0, nullptr, 0);
    // The entry being read is not in the list yet, so size 1 means the second one. The order is
    // fixed: kMetaFolder, then kMetadataEntry, then the rest.
    const bool is_metadata = entries.size() == 1;
    if (is_metadata && e.size > kMaxMessage) return record(), "metadata entry too large";
    // An entry over keep_limit is still checksummed and counted, but its data stays empty. With
    // the default limit 1048576 bytes are kept and 1048577 are not.
    bool keep = e.size <= sim.keep_limit || is_metadata;  // the metadata is always read
    if (keep) e.data.reserve(e.size);
    // The checksum grows piece by piece, so large entries need not fit in memory.
    auto r = in.consume(e.size, [&](ByteView piece) {
      crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
      if (keep) e.data.insert(e.data.end(), piece.begin(), piece.end());
    });
    if (!r) return record(), e.name + ": stream ended inside the data";
    // uLong may be 64 bits wide, while the header field has 32.
    if (static_cast<std::uint32_t>(crc) != e.crc) return record(), e.name + ": CRC-32 mismatch";
    bytes += e.size;
    if (entries.size() == 1) {
      if (e.name != zc::kMetadataEntry) return record(), "second entry is not the metadata";
      auto m = plist::decode_plist_map(e.data);
      if (!m) return record(), "metadata is no dictionary";
      metadata = *m;
    } else if (entries.empty() && e.name != zc::kMetaFolder) {
      return record(), "first entry is not " + std::string(zc::kMetaFolder);
    }
    entries.push_back(std::move(e));
  }
  record();
  // Reached when the terminator comes before a second entry.
  if (!metadata) return "no metadata";
  const Value* rc = metadata->find(zc::kRecordCount);
  // The count covers every entry, the folder and the metadata included: three further entries make
  // it 5.
  if (rc == nullptr || !rc->is<plist::Integer>() || rc->as<plist::Integer>().value != entries.size()) {
    return "record count differs from the " + std::to_string(entries.size()) + " entries received";
  }
  return {};
}

// Everything goes inside kProgressDict, unlike the final kComplete message, whose status sits at
// the top level. The description is sent only together with an error.
Value progress_message(std::string_view status, std::optional<std::int64_t> percent, std::string_view error = {},
                       std::string_view description = {}) {
  Dictionary prog;
  if (percent) prog.add(std::string(zc::kPercentComplete), plist::make_int(*percent));
  prog.add(std::string(zc::kStatus), s(status));
  if (!error.empty()) {
    prog.add(std::string(zc::kError), s(error));
    prog.add(std::string(zc::kErrorDescription), s(description));
  }
  return d({{zc::kProgressDict, Value(std::move(prog))}});
}

}  // namespace

// Sets the state that holds when a scenario changes nothing: developer mode answers success and
// two removable profiles are installed.
AppServicesSim::AppServicesSim() {
  dev_mode.reply.add(std::string(dm::kSuccess), plist::make_bool(true));
  auto add = [&](std::string id, std::string name, std::string uuid) {
    Dictionary meta;
    meta.add(std::string(ps::kPayloadIdentifier), s(id));
    meta.add(std::string(ps::kPayloadDisplayName), s(name));
    meta.add(std::string(ps::kPayloadDescription), s("Settings of " + name));
    meta.add(std::string(ps::kPayloadUUID), s(uuid));
    meta.add(std::string(ps::kPayloadVersion), plist::make_int(1));
    meta.add(std::string(ps::kPayloadRemovalDisallowed), plist::make_bool(false));
    // The key repeats the identifier inside meta, as in parse_profile; lookups and removals
    // compare the key. The moves come last because the lines above still read id.
    profiles.profiles.emplace_back(std::move(id), std::move(meta));
  };
  add("com.example.wifi", "Office Wi-Fi", "6A1E7F2C-1B0D-4C57-9E55-0E3A2B6C9D11");
  add("com.example.vpn", "Example VPN", "0F3D5E21-77A4-4B8B-A1C2-5D6E7F809A12");
}

// Only the identifier is required. Of the rest, the listed keys are copied if present and all
// others, such as the profile's actual contents, are dropped.
std::optional<std::pair<std::string, Dictionary>> parse_profile(ByteView bytes) {
  auto p = plist::decode_plist_map(bytes);
  if (!p) return std::nullopt;
  std::string id = string_at(*p, ps::kPayloadIdentifier);
  if (id.empty()) return std::nullopt;
  Dictionary meta;
  for (std::string_view k : {ps::kPayloadIdentifier, ps::kPayloadDisplayName, ps::kPayloadDescription, ps::kPayloadUUID,
                             ps::kPayloadVersion, ps::kPayloadRemovalDisallowed}) {
    if (const Value* v = p->find(k)) meta.add(std::string(k), *v);
  }
  return std::make_pair(id, meta);
}

void serve_syslog(Stream& conn, SyslogSim& sim) {
  // Copied so that the lock is not held through sleeps and writes; later changes to sim do not
  // affect this connection.
  std::vector<Bytes> chunks;
  bool hold = false;
  int interval_ms = 0;
  int end_after_ms = 0;
  {
    std::lock_guard lock(sim.mu);
    chunks = sim.chunks;
    hold = sim.hold_open;
    interval_ms = sim.interval_ms;
    end_after_ms = sim.end_after_ms;
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Three chunks at 20 ms take two pauses, about 40 ms.
    if (i > 0 && interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    if (!conn.write(chunks[i])) return;
  }
  {
    std::lock_guard lock(sim.mu);
    ++sim.served;
  }
  if (!hold) return;
  // The deadline bounds the wait below, so the stream ends even if the peer never closes.
  if (end_after_ms > 0) conn.set_read_deadline(Clock::now() + std::chrono::milliseconds(end_after_ms));
  services::stall_until_closed(conn);
}

void serve_mover(Stream& conn, MoverSim& sim) {
  std::vector<Bytes> pieces;
  bool answer = true;
  std::function<void()> move;
  {
    std::lock_guard lock(sim.mu);
    // Counted before the answer is decided, so a silent mover still shows that it was reached.
    ++sim.triggered;
    pieces = sim.pieces;
    answer = sim.answer;
    move = sim.on_trigger;
  }
  if (!answer) return services::stall_until_closed(conn);
  // Runs before the first piece, so a client that has its answer finds the move done, and outside
  // the lock, so the callback may lock sim.mu itself.
  if (move) move();
  for (const auto& p : pieces) {
    if (!conn.write(p)) return;
  }
}

void serve_dev_mode(Stream& conn, DevModeSim& sim) {
  serve_loop(conn, sim.control, [&](const Dictionary&) {
    Dictionary r;
    {
      // Read anew for each request, so a test can change the reply during a connection. The
      // content of the request plays no part.
      std::lock_guard lock(sim.mu);
      r = sim.reply;
    }
    return reply(conn, Value(std::move(r)));
  });
}

void serve_location(Stream& conn, LocationSim& sim) {
  // Reads one text with a 4-byte big-endian length before it: "48.2" comes as 0, 0, 0, 4 and the
  // four characters. More than 64 bytes ends the connection.
  auto text = [&](std::string& out) -> Result<void> {
    std::uint8_t n[4];
    TRY(read_full(conn, n));
    auto len = static_cast<std::uint32_t>(load_be(n, 4));
    if (len > 64) return fail("coordinate text too long");
    out.resize(len);
    return read_full(conn, std::span(reinterpret_cast<std::uint8_t*>(out.data()), len));
  };
  for (;;) {
    std::uint8_t c[4];
    if (!read_full(conn, c)) return;
    LocationSim::Command cmd;
    cmd.command = static_cast<std::uint32_t>(load_be(c, 4));
    // Only the set command carries texts, latitude first. Any other command is recorded with both
    // left empty, and one cut short is not recorded at all.
    if (cmd.command == ls::kCommandSet && (!text(cmd.latitude) || !text(cmd.longitude))) return;
    // Taken after the whole command is read and released at the end of the round, so wait_for is
    // not blocked while the peer is idle.
    std::lock_guard lock(sim.mu);
    sim.received.push_back(std::move(cmd));
    sim.arrived.notify_all();
  }
}

std::vector<LocationSim::Command> LocationSim::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  // The predicate covers commands that came before the call as well as spurious wakeups. The
  // result may hold more than count commands, or fewer after a timeout, so callers must check its
  // size.
  arrived.wait_for(lock, limit, [&] { return received.size() >= count; });
  return received;
}

namespace {

// A refusal as the device words it: the status and an error chain of one entry.
Value profile_refusal(std::string_view domain, std::int64_t code, std::string description) {
  plist::Array chain;
  chain.items.push_back(d({{ps::kLocalizedDescription, s(std::move(description))},
                           {ps::kErrorDomain, s(std::string(domain))},
                           {ps::kErrorCode, plist::make_int(code)}}));
  return d({{ps::kStatus, s("Error")}, {ps::kErrorChain, Value(std::move(chain))}});
}

// The profile a removal names: its identifier must be the bytes of a
// property list whose type, identifier, UUID and version are those of an
// installed profile's metadata; a plain text is not understood.
std::optional<std::string> removal_target(const Dictionary& req,
                                          const std::vector<std::pair<std::string, Dictionary>>& profiles) {
  const Value* v = req.find(ps::kProfileIdentifier);
  const auto* data = v == nullptr ? nullptr : v->get_if<plist::Data>();
  if (data == nullptr) return std::nullopt;
  auto named = plist::decode_plist_map(data->value);
  if (!named || string_at(*named, ps::kPayloadType) != ps::kPayloadTypeConfiguration) return std::nullopt;
  const std::string id = string_at(*named, ps::kPayloadIdentifier);
  for (const auto& [installed, meta] : profiles) {
    if (installed != id) continue;
    auto version = [](const Dictionary& in) -> std::optional<std::uint64_t> {
      const Value* v = in.find(ps::kPayloadVersion);
      const auto* i = v == nullptr ? nullptr : v->get_if<plist::Integer>();
      return i == nullptr ? std::nullopt : std::optional(i->value);
    };
    if (string_at(*named, ps::kPayloadUUID) != string_at(meta, ps::kPayloadUUID)) return std::nullopt;
    // The first test is needed because two missing versions would compare equal.
    if (!version(*named) || version(*named) != version(meta)) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

}  // namespace

void serve_profiles(Stream& conn, ProfileSim& sim) {
  serve_loop(conn, sim.control, [&](const Dictionary& req) {
    std::string type = string_at(req, ps::kRequestType);
    // A unique_lock, so that each branch can release it before writing its reply.
    std::unique_lock lock(sim.mu);
    if (type == ps::kGetProfileList) {
      plist::Array ids;
      Dictionary manifest, metadata;
      // One pass under one lock, so the three tables describe the same set of profiles.
      for (const auto& [id, meta] : sim.profiles) {
        ids.items.push_back(s(id));
        manifest.add(id, d({{ps::kDescription, s(string_at(meta, ps::kPayloadDescription))},
                            {ps::kIsActive, plist::make_bool(true)}}));
        metadata.add(id, Value(meta));
      }
      lock.unlock();
      return reply(conn, d({{ps::kOrderedIdentifiers, Value(std::move(ids))},
                            {ps::kProfileManifest, Value(std::move(manifest))},
                            {ps::kProfileMetadata, Value(std::move(metadata))},
                            {ps::kStatus, s(ps::kAcknowledged)}}));
    }
    if (type == ps::kInstallProfile) {
      const Value* payload = req.find(ps::kPayload);
      const auto* data = payload == nullptr ? nullptr : payload->get_if<plist::Data>();
      auto parsed = data == nullptr ? std::nullopt : parse_profile(data->value);
      if (!parsed) {
        lock.unlock();
        return reply(conn, profile_refusal("MCInstallationErrorDomain", 4001,
                                           "The profile could not be installed: it is not a valid configuration profile."));
      }
      // Installing a known identifier replaces the old profile and moves it to the end of the
      // list. A payload that does not parse leaves the list as it was.
      std::erase_if(sim.profiles, [&](const auto& p) { return p.first == parsed->first; });
      sim.profiles.push_back(std::move(*parsed));
      lock.unlock();
      return reply(conn, d({{ps::kStatus, s(ps::kAcknowledged)}}));
    }
    if (type == ps::kRemoveProfile) {
      auto id = removal_target(req, sim.profiles);
      bool refused = id && std::ranges::find(sim.removal_refused, *id) != sim.removal_refused.end();
      // An unknown target and a protected one both give 0, and so the same refusal.
      auto n = !id || refused ? 0 : std::erase_if(sim.profiles, [&](const auto& p) { return p.first == *id; });
      lock.unlock();
      if (n == 0) return reply(conn, profile_refusal("MCProfileErrorDomain", 1003, "The profile could not be removed."));
      return reply(conn, d({{ps::kStatus, s(ps::kAcknowledged)}}));
    }
    lock.unlock();
    return reply(conn, d({{ps::kStatus, s("Error")}, {ps::kError, s("unknown request " + type)}}));
  });
}

void serve_installer(Stream& conn, InstallerSim& sim) {
  // One reader serves both request and stream, since a read for the request may already bring the
  // first entry.
  StreamReader in(conn);
  {
    std::lock_guard lock(sim.mu);
    // Cleared first, so a transfer that breaks off early does not show the results of the one
    // before.
    sim.request.reset();
    sim.metadata.reset();
    sim.entries.clear();
    sim.bytes = 0;
    sim.failure.clear();
    sim.terminated = false;
  }
  std::uint8_t h[4];
  if (!in.exact(h)) return;
  // The request's length is big-endian, unlike the ZIP fields after it. An oversized or
  // undecodable request ends the connection without a reply.
  auto n = static_cast<std::uint32_t>(load_be(h, 4));
  if (n > kMaxMessage) return;
  Bytes body(n);
  if (!in.exact(body)) return;
  auto req = plist::decode_plist_map(body);
  if (!req) return;
  {
    std::lock_guard lock(sim.mu);
    sim.request = *req;
  }
  std::string failure = check_stream(in, sim);
  std::vector<Bytes> writes;
  bool stall = false;
  int delay_ms = 0;
  std::function<void(const std::vector<ReceivedEntry>&)> installed;
  std::vector<ReceivedEntry> entries;
  {
    std::lock_guard lock(sim.mu);
    sim.failure = failure;
    sim.terminated = failure.empty() || !failure.starts_with("stream ended");
    // A failed check outranks the settings. A script applies only to a good stream, and then
    // without stall, delay or on_installed.
    if (!failure.empty()) {
      writes.push_back(frame(progress_message("Failed", std::nullopt, "StreamCheckFailed", failure)));
    } else if (sim.script) {
      writes = *sim.script;
    } else {
      stall = sim.stall_after_stream;
      delay_ms = sim.reply_delay_ms;
      // The default progress gives three Installing messages, followed by the completion.
      for (auto p : sim.progress) writes.push_back(frame(progress_message("Installing", p)));
      writes.push_back(frame(d({{zc::kStatus, s(zc::kComplete)}})));
      installed = sim.on_installed;
      entries = sim.entries;
    }
  }
  if (stall) return services::stall_until_closed(conn);
  // Called before any reply, so a client that sees the completion finds the app listed. A stalled
  // installer returns above and adds no app.
  if (installed) installed(entries);
  for (const auto& w : writes) {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (!conn.write(w)) return;
  }
  // Leaves it to the client to close after the last reply.
  services::stall_until_closed(conn);
}

}  // namespace tobrin::devsim::apps
