/*
 * Plays the device's half of a backup conversation over a stream and generates the file bytes and
 * hashes its scripts rely on. serve_backup runs a Conversation, which shakes hands and then
 * answers host requests one at a time with the steps scripted for the request's name. Steps send
 * through Wire and check the host's answers; mismatches go to BackupSim::fail, and a step that
 * returns false ends the conversation. BackupSim keeps configuration, password and records behind
 * one mutex, shared with the code that inspects them.
 */
#include "testing/devsim/backup/backup_sim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "device/plist_fields.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"

namespace tobrin::devsim::backup {

namespace w = device::backup::words;
using device::put;
using device::string_at;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

// ---- generated file contents: 8 bytes per position, from the seed alone ----

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The bytes must depend on the position alone, not on how a caller cuts the file: send_file asks
// chunk by chunk and sim_file_sha256 in 64 KiB pieces, and the two must agree.
void generate(const SimFile& f, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (f.content) {
    // Literal content is padded with zeros past its end. With 10 bytes of content, offset 8 and n
    // 4, have is 2: two bytes are copied and two are zeroed. The comparison keeps an offset past
    // the end from wrapping the subtraction.
    std::size_t have = offset < f.content->size() ? f.content->size() - static_cast<std::size_t>(offset) : 0;
    std::size_t take = std::min(have, n);
    if (take > 0) std::memcpy(out, f.content->data() + offset, take);
    std::memset(out + take, 0, n - take);
    return;
  }
  for (std::size_t i = 0; i < n;) {
    std::uint64_t pos = offset + i;
    std::uint64_t word = mix(f.seed * 0x100000001B3ull + pos / 8);
    std::size_t in_word = pos % 8;
    // A start inside a word takes just the rest of it: offset 13 is byte 5 of word 1, so the first
    // turn copies 3 bytes and the next begins word 2.
    std::size_t take = std::min<std::size_t>(8 - in_word, n - i);
    std::memcpy(out + i, reinterpret_cast<const std::uint8_t*>(&word) + in_word, take);
    i += take;
  }
}

// Incremental SHA-256, so a file can be hashed in pieces. hex() finalizes the context and is
// called once, after the last update.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const std::uint8_t* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  std::string hex() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
      s += digits[md[i] >> 4];
      s += digits[md[i] & 15];
    }
    return s;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// ---- the device's side of the wire, written apart from the client ----

class Wire {
 public:
  Wire(Stream& s, BackupSim& sim) : s_(s), sim_(sim), buf_(1 << 20) {}

  // Sends a plist as one frame: the body's length in four big-endian bytes, then the binary body,
  // in a single write. A body of 300 bytes gets the prefix 00 00 01 2C.
  bool send(const Value& message) {
    auto body = plist::encode(message, plist::EncodeOptions{plist::Format::kBinary, "", "1.0", plist::XmlStyle::kIndent});
    if (!body) return false;
    Bytes frame(4);
    frame[0] = static_cast<std::uint8_t>(body->size() >> 24);
    frame[1] = static_cast<std::uint8_t>(body->size() >> 16);
    frame[2] = static_cast<std::uint8_t>(body->size() >> 8);
    frame[3] = static_cast<std::uint8_t>(body->size());
    frame.insert(frame.end(), body->begin(), body->end());
    return raw(frame);
  }
  bool raw(ByteView b) {
    if (!s_.write(b)) return false;
    sim_.add_sent(b.size());
    return true;
  }
  // Exactly n bytes; false at the end of the stream or on an error.
  bool read(std::uint8_t* out, std::size_t n) {
    // Large reads go around the buffer, but only while it is empty, because bytes already read
    // ahead come first in the stream. Once less than a buffer's worth is left, consume() fetches
    // the tail.
    while (n > 0 && begin_ == end_ && n >= buf_.size()) {
      auto got = s_.read(std::span(out, n));
      if (!got) return false;
      sim_.add_received(*got);
      out += *got;
      n -= *got;
    }
    return consume(n, [&](const std::uint8_t* p, std::size_t k) {
      std::memcpy(out, p, k);
      out += k;
    });
  }
  // Exactly n bytes handed to `take` in pieces straight from the buffer.
  template <class Take>
  bool consume(std::size_t n, Take&& take) {
    while (n > 0) {
      // A refill may read past the n bytes asked for. The surplus stays between begin_ and end_
      // for the next call, so the received count can run ahead of what has been parsed.
      if (begin_ == end_) {
        auto got = s_.read(buf_);
        if (!got) return false;
        sim_.add_received(*got);
        begin_ = 0;
        end_ = *got;
      }
      std::size_t k = std::min(n, end_ - begin_);
      take(buf_.data() + begin_, k);
      begin_ += k;
      n -= k;
    }
    return true;
  }
  std::optional<std::uint32_t> read_u32() {
    std::uint8_t b[4];
    if (!read(b, 4)) return std::nullopt;
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  }
  // A closed stream, a length above 16 MiB and a body that does not decode all give nullopt, so
  // callers cannot tell them apart. The length is checked before the body is allocated.
  std::optional<Value> message() {
    auto len = read_u32();
    if (!len || *len > (16u << 20)) return std::nullopt;
    Bytes body(*len);
    if (!read(body.data(), body.size())) return std::nullopt;
    auto v = plist::decode(body);
    if (!v) return std::nullopt;
    return std::move(v->root);
  }
  // Reads until the host closes (after a stall).
  void drain() {
    std::uint8_t b[4096];
    while (s_.read(b)) {
    }
  }

 private:
  Stream& s_;
  BackupSim& sim_;
  Bytes buf_;
  std::size_t begin_ = 0, end_ = 0;
};

Value str(std::string_view s) { return plist::make_string(std::string(s)); }

Bytes name_record(std::string_view name) {
  Bytes b;
  append_be<std::uint32_t>(b, static_cast<std::uint32_t>(name.size()));
  append(b, name);
  return b;
}

constexpr std::int64_t kWrongPasswordCode = 207;

// One conversation from handshake to close. config_ is a copy taken at the start, so a later
// configure() does not change its standing scripts, while the password and the one-time scripts
// are read from the live BackupSim.
class Conversation {
 public:
  Conversation(Stream& s, BackupSim& sim) : wire_(s, sim), sim_(sim), config_(sim.config()) {}

  // Serves requests until message() yields nothing or a step returns false. Only the first way out
  // reaches conversation_done(), so a dropped or stalled conversation is not counted.
  void run() {
    if (!handshake()) return;
    for (;;) {
      auto m = wire_.message();
      if (!m) break;  // the host closed
      const auto* a = m->get_if<Array>();
      const Dictionary* payload = a != nullptr && a->items.size() > 1 ? a->items[1].get_if<Dictionary>() : nullptr;
      if (payload == nullptr || !is_name(*a, w::kProcessMessage)) {
        sim_.fail("expected a process message, got another message");
        return;
      }
      sim_.record_request(*payload);
      std::string name = string_at(*payload, w::kMessageName);
      auto it = config_.scripts.find(name);
      std::vector<Step> steps = it == config_.scripts.end() ? std::vector<Step>{Step{}} : it->second;
      // A one-time script takes precedence over the standing one and is used up by this request.
      // The next request of that name gets the next one-time script, or the standing one when none
      // is left.
      if (auto first = sim_.take_first_script(name)) steps = std::move(*first);
      // Without a standing script the password change is really carried out, and its result
      // becomes the first step's code. With one, the script alone decides the answer and the
      // password stays as it is.
      if (it == config_.scripts.end() && name == w::kChangePassword) {
        steps.front().code = sim_.change_password(*payload);
        if (steps.front().code != 0) steps.front().description = "Incorrect password";
      }
      // An unpack removes the backup encryption: only with the device's password.
      if (name == w::kUnback && !sim_.password().empty() && string_at(*payload, w::kPassword) != sim_.password()) {
        // Coming last, this check replaces whatever was scripted: no file step runs, and the host
        // gets just the final message with the error.
        steps = {Step{}};
        steps.front().code = kWrongPasswordCode;
        steps.front().description = "Incorrect password";
      }
      for (const auto& step : steps)
        if (!run_step(step)) return;
    }
    sim_.conversation_done();
  }

 private:
  static bool is_name(const Array& a, std::string_view name) {
    return !a.items.empty() && a.items[0].is<plist::String>() && a.items[0].as<plist::String>().value == name;
  }

  // The device speaks first: version exchange, the host's reply, device ready, the host's hello,
  // the answer to it. hello_code travels in that last answer; a code other than 0 does not end the
  // conversation here, so the host decides what follows.
  bool handshake() {
    if (!wire_.send(Value(Array{{str(w::kVersionExchange), plist::make_int(w::kDeviceMajorVersion),
                                 plist::make_int(w::kDeviceMinorVersion)}})))
      return false;
    auto reply = wire_.message();
    const auto* a = reply ? reply->get_if<Array>() : nullptr;
    bool good = a != nullptr && a->items.size() == 3 && is_name(*a, w::kVersionExchange) &&
                a->items[1].is<plist::String>() && a->items[1].as<plist::String>().value == w::kVersionsOk &&
                a->items[2].is<plist::Real>() && a->items[2].as<plist::Real>().value == w::kSupportedLinkVersions.back();
    if (!good) {
      sim_.fail("version reply is not [DLMessageVersionExchange, DLVersionsOk, 2.1]");
      return false;
    }
    if (!wire_.send(Value(Array{{str(w::kDeviceReady)}}))) return false;
    auto hello = wire_.message();
    const auto* h = hello ? hello->get_if<Array>() : nullptr;
    const Dictionary* d = h != nullptr && h->items.size() > 1 ? h->items[1].get_if<Dictionary>() : nullptr;
    if (d == nullptr || string_at(*d, w::kMessageName) != w::kHello) {
      sim_.fail("expected the hello");
      return false;
    }
    sim_.record_request(*d);
    Dictionary r;
    put(r, w::kErrorCode, plist::make_int(config_.hello_code));
    put(r, w::kProtocolVersion, plist::make_real(w::kSupportedLinkVersions.back()));
    return wire_.send(Value(Array{{str(w::kProcessMessage), Value(std::move(r))}}));
  }

  // Reads one status response and checks its code.
  std::optional<Array> status(std::uint64_t expected, std::string_view what) {
    // A response has four items: type, code, text and payload. A wrong shape or code gives
    // nullopt, on which the steps end the conversation. A missing text is only noted, and the
    // response is still returned.
    auto m = wire_.message();
    const auto* a = m ? m->get_if<Array>() : nullptr;
    if (a == nullptr || a->items.size() != 4 || !is_name(*a, w::kStatusResponse)) {
      sim_.fail(std::string(what) + ": no status response");
      return std::nullopt;
    }
    const auto* code = a->items[1].get_if<plist::Integer>();
    // An integer with is_signed set fails even when its value matches.
    if (code == nullptr || code->is_signed || code->value != expected) {
      sim_.fail(std::string(what) + ": status code is not " + std::to_string(expected));
      return std::nullopt;
    }
    if (!a->items[2].is<plist::String>() || a->items[2].as<plist::String>().value.empty())
      sim_.fail(std::string(what) + ": status text is missing");
    return *a;
  }

  // Places the progress at position index, padding a shorter array with empty dictionaries. A
  // progress of 0 adds no item at all.
  Value with_progress(Array a, const Step& s, std::size_t index) {
    if (s.progress > 0) {
      while (a.items.size() < index) a.items.push_back(Value(Dictionary{}));
      a.items.push_back(plist::make_real(s.progress));
    }
    return Value(std::move(a));
  }

  Value string_list(const std::vector<std::string>& v) {
    Array a;
    for (const auto& s : v) a.items.push_back(str(s));
    return Value(std::move(a));
  }

  // One write per chunk, the file's name records with its first chunk and
  // its end (or error) chunk with its last, as a device's stream comes.
  bool send_file(const SimFile& f) {
    constexpr std::size_t kTrailer = 64;  // the end chunk or the error chunk
    const std::size_t names = 8 + f.device_name.size() + f.host_name.size();
    // Room for both name records, one data chunk with its 5-byte header, and the trailer. buf is
    // taken after the resize, which may move the storage.
    if (file_buf_.size() < names + 5 + f.chunk + kTrailer) file_buf_.resize(names + 5 + f.chunk + kTrailer);
    std::uint8_t* buf = file_buf_.data();
    auto put_name = [&](std::size_t at, const std::string& name) {
      store_be(buf + at, name.size(), 4);
      std::memcpy(buf + at + 4, name.data(), name.size());
      return at + 4 + name.size();
    };
    std::size_t used = put_name(put_name(0, f.device_name), f.host_name);
    std::uint64_t sent = 0;
    // The nearest configured stop wins: with size 100, error_after 60 and drop_after 40, limit is
    // 40 and the connection ends before the error is reached.
    std::uint64_t limit = f.size;
    if (f.error_after) limit = std::min(limit, *f.error_after);
    if (f.stall_after) limit = std::min(limit, *f.stall_after);
    if (f.drop_after) limit = std::min(limit, *f.drop_after);
    // With limit 10 and chunk 4, the first write holds the names and 4 bytes, the second 4 bytes,
    // and the last 2 stay buffered for the code below. An empty file skips the loop, so its names
    // and end chunk share one write.
    while (sent < limit) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.chunk, limit - sent));
      // The length counts the code byte too: 4 data bytes give a length of 5.
      store_be(buf + used, n + 1, 4);
      buf[used + 4] = w::kChunkFileData;
      generate(f, sent, buf + used + 5, n);
      used += n + 5;
      sent += n;
      if (sent == limit) break;  // the last chunk goes with what follows
      if (!wire_.raw(ByteView(buf, used))) return false;
      used = 0;
    }
    auto flush = [&] { return used == 0 || wire_.raw(ByteView(buf, used)); };
    // The data up to the cut is written first; false then ends the conversation without an end
    // chunk. A file shorter than drop_after does not get here and ends normally.
    if (f.drop_after && sent >= *f.drop_after) return flush(), false;
    if (f.stall_after && sent >= *f.stall_after) {
      if (flush()) wire_.drain();
      return false;
    }
    // The error chunk takes the end chunk's place, with a length of 23: 22 bytes of text and the
    // code byte. The upload then goes on with the next file. An error_after at or past the file's
    // size has no effect.
    if (f.error_after && sent < f.size) {
      constexpr std::string_view kText = "simulated device error";
      store_be(buf + used, kText.size() + 1, 4);
      buf[used + 4] = f.error_code;
      std::memcpy(buf + used + 5, kText.data(), kText.size());
      used += 5 + kText.size();
      return flush();
    }
    const std::uint8_t end[5] = {0, 0, 0, 1, 0};
    std::memcpy(buf + used, end, sizeof end);
    used += sizeof end;
    return flush();
  }

  // Streams the files back to back, then sends a zero length where the next name's length would
  // stand to close the list. One status answers the whole upload; a file that drops or stalls ends
  // the conversation before it.
  bool upload(const Step& s) {
    if (!wire_.send(with_progress(Array{{str(w::kUploadFiles), Value(Dictionary{})}}, s, 2))) return false;
    for (const auto& f : s.files)
      if (!send_file(f)) return false;
    const std::uint8_t end[4] = {0, 0, 0, 0};
    if (!wire_.raw(end)) return false;
    return status(s.expect_code.value_or(w::kStatusOk), "upload").has_value();
  }

  // Sends one file whose chunk carries chunk_code. The step needs at least one file, as at(0)
  // throws otherwise, and it returns false on every path because the conversation is over.
  bool bad_chunk(const Step& s) {
    if (!wire_.send(Value(Array{{str(w::kUploadFiles), Value(Dictionary{})}}))) return false;
    const SimFile& f = s.files.at(0);
    if (!wire_.raw(name_record(f.device_name)) || !wire_.raw(name_record(f.host_name))) return false;
    const std::uint8_t chunk[6] = {0, 0, 0, 2, s.chunk_code, 'x'};
    if (!wire_.raw(chunk)) return false;
    // The host must end the conversation without answering.
    if (wire_.message()) sim_.fail("host answered a chunk of code " + std::to_string(s.chunk_code));
    return false;
  }

  // Reads the files back in the order of s.paths: for each a name record, data chunks and an end
  // or error chunk, then a zero length after the last, then the status. Broken framing returns
  // false, since the next record can no longer be found; a wrong name or hash is noted and reading
  // goes on.
  bool download(const Step& s) {
    Array req{{str(w::kDownloadFiles), string_list(s.paths), Value(Dictionary{})}};
    if (!wire_.send(with_progress(std::move(req), s, 3))) return false;
    std::vector<std::string> missing;
    for (const auto& name : s.paths) {
      auto len = wire_.read_u32();
      if (!len || *len > 4096) return sim_.fail("download: no name record"), false;
      std::string got(*len, '\0');
      if (!wire_.read(reinterpret_cast<std::uint8_t*>(got.data()), got.size())) return false;
      if (got != name) sim_.fail("download: name record " + got + " instead of " + name);
      std::optional<Sha256> sha;
      if (s.verify) sha.emplace();
      bool is_missing = false;
      for (;;) {
        std::uint8_t h[5];
        if (!wire_.read(h, 5)) return false;
        std::uint32_t n = load_be<std::uint32_t>(h);
        // A chunk holds at least its code byte. Without this test n - 1 would wrap to 4294967295
        // and consume() would wait for that many bytes.
        if (n == 0) return sim_.fail("download: chunk of length 0"), false;
        // Error text is still read, to stay in step with the stream, but is kept out of the hash.
        const bool hashed = sha && h[4] == w::kChunkFileData;
        if (!wire_.consume(n - 1, [&](const std::uint8_t* p, std::size_t k) {
              if (hashed) sha->update(p, k);
            }))
          return false;
        if (h[4] == w::kChunkSuccess) {
          if (n != 1) sim_.fail("download: end chunk with data");
          break;
        }
        if (h[4] == w::kChunkLocalError) {
          is_missing = true;
          break;
        }
        if (h[4] != w::kChunkFileData) return sim_.fail("download: chunk code " + std::to_string(h[4])), false;
      }
      if (is_missing) missing.push_back(name);
      // No entry means the outcome is not checked, an entry without a value means the file must be
      // missing, and a value is the SHA-256 the data must have.
      auto want = s.expect_files.find(name);
      if (want == s.expect_files.end()) continue;
      if (!want->second && !is_missing) sim_.fail("download: " + name + " was sent but should be missing");
      if (want->second && is_missing) sim_.fail("download: " + name + " was reported missing");
      if (want->second && !is_missing && sha && sha->hex() != *want->second)
        sim_.fail("download: " + name + " bytes differ (SHA-256)");
    }
    auto end = wire_.read_u32();
    if (!end || *end != 0) return sim_.fail("download: no end record"), false;
    // The expected status follows from the host's own reports: a single missing file already calls
    // for the multi-status code.
    auto st = status(missing.empty() ? w::kStatusOk : w::kStatusMultiStatus, "download");
    if (!st) return false;
    if (missing.empty()) return true;
    if (!st->items[2].is<plist::String>() || st->items[2].as<plist::String>().value != w::kMultiStatus)
      sim_.fail("download: -13 answer without its text");
    const auto* list = st->items[3].get_if<Array>();
    const Dictionary* failures = list != nullptr && list->items.size() == 1 ? list->items[0].get_if<Dictionary>() : nullptr;
    // The payload is a list of one dictionary, keyed by file name, with as many entries as files
    // reported missing. A mismatch returns true because the response was read whole and the
    // conversation can continue.
    if (failures == nullptr || failures->size() != missing.size()) return sim_.fail("download: failure list"), true;
    for (const auto& name : missing) {
      const auto* e = failures->find(name);
      const Dictionary* entry = e == nullptr ? nullptr : e->get_if<Dictionary>();
      const Value* code = entry == nullptr ? nullptr : entry->find(w::kFileErrorCodeKey);
      if (code == nullptr || !code->is<plist::Integer>() || code->as<plist::Integer>().as_signed() != w::kFileErrorCode ||
          entry->find(w::kFileErrorString) == nullptr)
        sim_.fail("download: failure entry of " + name);
    }
    return true;
  }

  bool simple(Value request, std::uint64_t expected, const char* what) {
    if (!wire_.send(request)) return false;
    return status(expected, what).has_value();
  }

  // Tells run() whether to go on. A failed check on a payload that was read whole is noted and
  // returns true; a failed write, a missing or wrong status, or a deliberate drop returns false.
  bool run_step(const Step& s) {
    switch (s.kind) {
      case StepKind::kCreateDirectory:
        return simple(Value(Array{{str(w::kCreateDirectory), str(s.path)}}), s.expect_code.value_or(0), "create directory");
      case StepKind::kUpload: return upload(s);
      case StepKind::kBadChunk: return bad_chunk(s);
      case StepKind::kDownload: return download(s);
      case StepKind::kFreeSpace: {
        if (!wire_.send(Value(Array{{str(w::kGetFreeDiskSpace)}}))) return false;
        auto st = status(w::kStatusOk, "free space");
        if (!st) return false;
        const auto* n = st->items[3].get_if<plist::Integer>();
        if (n == nullptr || n->as_signed() <= 0) sim_.fail("free space: no positive integer");
        return true;
      }
      case StepKind::kMove: {
        Dictionary moves;
        for (const auto& [from, to] : s.moves) moves.add(from, str(to));
        return simple(with_progress(Array{{str(w::kMoveItems), Value(std::move(moves)), Value(Dictionary{})}}, s, 3),
                      s.expect_code.value_or(0), "move");
      }
      case StepKind::kRemove:
        return simple(with_progress(Array{{str(w::kRemoveItems), string_list(s.paths), Value(Dictionary{})}}, s, 3),
                      s.expect_code.value_or(0), "remove");
      case StepKind::kCopy:
        return simple(Value(Array{{str(w::kCopyItem), str(s.path), str(s.path2)}}), s.expect_code.value_or(0), "copy");
      case StepKind::kList: {
        if (!wire_.send(Value(Array{{str(w::kContentsOfDirectory), str(s.path)}}))) return false;
        auto st = status(w::kStatusOk, "list");
        if (!st) return false;
        const auto* d = st->items[3].get_if<Dictionary>();
        if (d == nullptr) return sim_.fail("list: payload is not a dictionary"), true;
        if (s.expect_names) {
          std::vector<std::string> names = d->keys();
          // Sorting makes the host's listing order irrelevant, so expect_names must be given in
          // sorted order too.
          std::sort(names.begin(), names.end());
          if (names != *s.expect_names) sim_.fail("list: other names");
        }
        for (const auto& entry : *d) {
          const auto* e = entry.value.get_if<Dictionary>();
          if (e == nullptr || e->find(w::kFileType) == nullptr || e->find(w::kFileSize) == nullptr ||
              e->find(w::kFileModificationDate) == nullptr)
            sim_.fail("list: entry without its three attributes");
        }
        return true;
      }
      case StepKind::kPurge:
        return simple(Value(Array{{str(w::kPurgeDiskSpace)}}), w::kStatusNotSupported, "purge");
      case StepKind::kUnknown:
        return simple(Value(Array{{str(s.path.empty() ? "DLMessageSomethingNew" : s.path)}}), w::kStatusNotSupported,
                      "unknown request");
      case StepKind::kRaw: return simple(*s.raw, s.expect_code.value_or(0), "raw message");
      case StepKind::kDrop: return false;
      case StepKind::kHold: wire_.drain(); return false;
      // Answers the host's request. Returning true after it lets run() wait for the next request
      // on the same connection.
      case StepKind::kFinal: {
        Dictionary d;
        put(d, w::kErrorCode, plist::make_int(s.code));
        if (!s.description.empty()) d.add(std::string(w::kErrorDescription), str(s.description));
        if (s.content) d.add(std::string(w::kContent), *s.content);
        return wire_.send(Value(Array{{str(w::kProcessMessage), Value(std::move(d))}}));
      }
    }
    return false;
  }

  Wire wire_;
  BackupSim& sim_;
  BackupSimConfig config_;
  Bytes file_buf_;  // send_file's, kept between files
};

}  // namespace

void sim_file_fill(const SimFile& f, std::uint64_t offset, std::uint8_t* out, std::size_t n) { generate(f, offset, out, n); }

// Hash of the data sent for f. With error_after it covers just the part before the error, so size
// 100 and error_after 60 hash 60 bytes; stall_after and drop_after are not considered.
std::string sim_file_sha256(const SimFile& f) {
  Sha256 sha;
  Bytes buf(1 << 16);
  std::uint64_t size = f.error_after ? std::min(f.size, *f.error_after) : f.size;
  for (std::uint64_t off = 0; off < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - off));
    generate(f, off, buf.data(), n);
    sha.update(buf.data(), n);
    off += n;
  }
  return sha.hex();
}

Bytes sim_file_bytes(const SimFile& f) {
  Bytes b(static_cast<std::size_t>(f.size));
  generate(f, 0, b.data(), b.size());
  return b;
}

// Replaces everything, including one-time scripts not yet used. The getters below return copies
// made under the lock, so they can be called while a conversation runs on another thread.
void BackupSim::configure(BackupSimConfig config) {
  std::lock_guard lock(mu_);
  config_ = std::move(config);
}
BackupSimConfig BackupSim::config() const {
  std::lock_guard lock(mu_);
  return config_;
}
std::vector<plist::Dictionary> BackupSim::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
std::vector<std::string> BackupSim::failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}
int BackupSim::conversations() const {
  std::lock_guard lock(mu_);
  return conversations_;
}
std::uint64_t BackupSim::bytes_sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}
std::uint64_t BackupSim::bytes_received() const {
  std::lock_guard lock(mu_);
  return received_;
}
// Does not call the hook; change_password() is the path that reports a change.
void BackupSim::set_password(std::string password) {
  std::lock_guard lock(mu_);
  password_ = std::move(password);
}

std::string BackupSim::password() const {
  std::lock_guard lock(mu_);
  return password_;
}

void BackupSim::set_password_hook(std::function<void(bool)> on_change) {
  std::lock_guard lock(mu_);
  password_hook_ = std::move(on_change);
}

// Lookup and removal share one lock, so two conversations cannot be given the same one-time
// script.
std::optional<std::vector<Step>> BackupSim::take_first_script(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = config_.first_scripts.find(name);
  if (it == config_.first_scripts.end() || it->second.empty()) return std::nullopt;
  std::vector<Step> steps = std::move(it->second.front());
  it->second.erase(it->second.begin());
  return steps;
}

// Returns 0 or the wrong-password code. A device without a password does not look at the old one,
// and an empty new password turns encryption off.
std::int64_t BackupSim::change_password(const plist::Dictionary& request) {
  constexpr std::int64_t kWrongPassword = kWrongPasswordCode;
  std::function<void(bool)> hook;
  bool encrypted = false;
  {
    // The check and the assignment share one lock. The hook is copied out and called after the
    // lock is released, so a hook that calls password() does not block on a mutex its own caller
    // holds.
    std::lock_guard lock(mu_);
    if (!password_.empty() && string_at(request, w::kOldPassword) != password_) return kWrongPassword;
    password_ = string_at(request, w::kNewPassword);
    encrypted = !password_.empty();
    hook = password_hook_;
  }
  if (hook) hook(encrypted);
  return 0;
}

void BackupSim::record_request(plist::Dictionary d) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(d));
}
void BackupSim::fail(std::string what) {
  std::lock_guard lock(mu_);
  failures_.push_back(std::move(what));
}
void BackupSim::add_sent(std::uint64_t n) {
  std::lock_guard lock(mu_);
  sent_ += n;
}
void BackupSim::add_received(std::uint64_t n) {
  std::lock_guard lock(mu_);
  received_ += n;
}
void BackupSim::conversation_done() {
  std::lock_guard lock(mu_);
  ++conversations_;
}

void serve_backup(Stream& conn, BackupSim& sim) { Conversation(conn, sim).run(); }

}  // namespace tobrin::devsim::backup
