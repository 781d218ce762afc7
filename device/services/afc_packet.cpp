#include "device/services/afc_packet.h"

#include <cstring>

namespace tobrin::device::services::afc {

std::string_view status_text(std::uint64_t code) {
  switch (code) {
    case status::kUnknownError: return "unknown";
    case status::kOpHeaderInvalid: return "invalid operation header";
    case status::kNoResources: return "no resources";
    case status::kReadError: return "read error";
    case status::kWriteError: return "write error";
    case status::kUnknownPacketType: return "unknown packet type";
    case status::kInvalidArgument: return "invalid argument";
    case status::kObjectNotFound: return "object not found";
    case status::kObjectIsDir: return "object is a directory";
    case status::kPermissionDenied: return "permission denied";
    case status::kServiceNotConnected: return "service not connected";
    case status::kOpTimeout: return "operation timed out";
    case status::kTooMuchData: return "too much data";
    case status::kEndOfData: return "end of data";
    case status::kOpNotSupported: return "operation not supported";
    case status::kObjectExists: return "object exists";
    case status::kObjectBusy: return "object busy";
    case status::kNoSpaceLeft: return "no space left";
    case status::kOpWouldBlock: return "operation would block";
    case status::kIoError: return "input/output error";
    case status::kOpInterrupted: return "operation interrupted";
    case status::kOpInProgress: return "operation in progress";
    case status::kInternalError: return "internal error";
    case status::kMuxError: return "multiplexer error";
    case status::kNoMemory: return "out of memory";
    case status::kNotEnoughData: return "not enough data";
    case status::kDirNotEmpty: return "directory not empty";
    default: return {};
  }
}

Error status_error(std::uint64_t code) {
  std::string_view text = status_text(code);
  std::string msg = text.empty() ? "afc: status " + std::to_string(code) : "afc: " + std::string(text);
  ErrorKind kind = code == status::kObjectNotFound ? ErrorKind::kNotFound : ErrorKind::kGeneric;
  return Error(std::move(msg), kind).with_detail(StatusError{code});
}

const StatusError* find_status(const Error& e) { return e.find<StatusError>(); }

bool has_status(const Error& e, std::uint64_t code) {
  const StatusError* s = find_status(e);
  return s != nullptr && s->code == code;
}

std::array<std::uint8_t, kHeaderSize> encode_header(std::uint64_t operation, std::uint64_t number,
                                                    std::size_t header_data_len,
                                                    std::size_t payload_len) {
  std::array<std::uint8_t, kHeaderSize> h{};
  store_le(h.data(), kMagic, 8);
  store_le(h.data() + 8, kHeaderSize + header_data_len + payload_len, 8);
  store_le(h.data() + 16, kHeaderSize + header_data_len, 8);
  store_le(h.data() + 24, number, 8);
  store_le(h.data() + 32, operation, 8);
  return h;
}

Result<void> write_packet(Writer& w, std::uint64_t number, std::uint64_t operation,
                          ByteView header_data, ByteView payload) {
  auto header = encode_header(operation, number, header_data.size(), payload.size());
  // Header and header data are small: one write saves a system call per
  // packet; the payload goes out as it is, never copied.
  std::uint8_t small[kHeaderSize + 512];
  if (header_data.size() <= sizeof(small) - kHeaderSize) {
    std::memcpy(small, header.data(), kHeaderSize);
    if (!header_data.empty()) std::memcpy(small + kHeaderSize, header_data.data(), header_data.size());
    TRY_WRAP(w.write(ByteView(small, kHeaderSize + header_data.size())), "afc: send packet");
  } else {
    TRY_WRAP(w.write(header), "afc: send packet");
    TRY_WRAP(w.write(header_data), "afc: send packet");
  }
  if (!payload.empty()) TRY_WRAP(w.write(payload), "afc: send packet");
  return {};
}

Result<Packet> read_packet(Reader& r, const Limits& limits, std::span<std::uint8_t> into) {
  std::uint8_t h[kHeaderSize];
  TRY_WRAP(read_full(r, h), "afc: read packet header");
  std::uint64_t magic = load_le(h, 8);
  if (magic != kMagic) {
    return fail("afc: bad packet magic " + std::to_string(magic), ErrorKind::kMalformed);
  }
  std::uint64_t entire = load_le(h + 8, 8);
  std::uint64_t this_len = load_le(h + 16, 8);
  if (this_len < kHeaderSize || this_len > entire) {
    return fail("afc: bad packet lengths: this length " + std::to_string(this_len) +
                    ", entire length " + std::to_string(entire),
                ErrorKind::kMalformed);
  }
  std::uint64_t data_len = this_len - kHeaderSize;
  std::uint64_t payload_len = entire - this_len;
  if (data_len > limits.max_header_data) {
    return fail("afc: packet header data of " + std::to_string(data_len) +
                    " bytes exceeds the limit of " + std::to_string(limits.max_header_data),
                ErrorKind::kMalformed);
  }
  if (payload_len > limits.max_payload) {
    return fail("afc: packet payload of " + std::to_string(payload_len) +
                    " bytes exceeds the limit of " + std::to_string(limits.max_payload),
                ErrorKind::kMalformed);
  }
  if (!into.empty() && payload_len > into.size()) {
    return fail("afc: reply payload of " + std::to_string(payload_len) +
                    " bytes exceeds the " + std::to_string(into.size()) + " bytes asked for",
                ErrorKind::kMalformed);
  }
  Packet p;
  p.payload_size = payload_len;
  p.number = load_le(h + 24, 8);
  p.operation = load_le(h + 32, 8);
  p.header_data.resize(data_len);
  if (data_len > 0) {
    auto got = read_full(r, p.header_data);
    if (!got) {
      Error e = std::move(got).error();
      if (e.is_end_of_stream()) e = unexpected_end_error();
      return fail_wrap("afc: read packet header data", std::move(e));
    }
  }
  std::span<std::uint8_t> dest = into.first(into.empty() ? 0 : payload_len);
  if (into.empty()) {
    p.payload.resize(payload_len);
    dest = p.payload;
  }
  if (payload_len > 0) {
    auto got = read_full(r, dest);
    if (!got) {
      Error e = std::move(got).error();
      if (e.is_end_of_stream()) e = unexpected_end_error();
      return fail_wrap("afc: read packet payload", std::move(e));
    }
  }
  return p;
}

Result<Packet> read_reply(Reader& r, const Limits& limits, std::span<std::uint8_t> into) {
  Packet p = TRY(read_packet(r, limits, into));
  if (p.operation != op::kStatus) return p;
  auto code = first_u64(p.header_data);
  if (!code) return fail("afc: status reply shorter than 8 bytes", ErrorKind::kMalformed);
  if (*code != status::kSuccess) return fail(status_error(*code));
  return p;
}

Bytes encode_u64s(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  out.reserve(values.size() * 8);
  for (std::uint64_t v : values) append_le<std::uint64_t>(out, v);
  return out;
}

std::optional<std::uint64_t> first_u64(ByteView data) {
  if (data.size() < 8) return std::nullopt;
  return load_le(data.data(), 8);
}

namespace {

// Calls `f` with each complete zero-terminated string in order; stops when
// `f` returns false or at a trailing fragment.
template <class F>
void for_each_nul_string(ByteView payload, F&& f) {
  std::string_view rest = as_chars(payload);
  for (;;) {
    std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return;
    if (!f(rest.substr(0, end))) return;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<std::string> split_names(ByteView payload) {
  std::vector<std::string> names;
  for_each_nul_string(payload, [&](std::string_view s) {
    if (!s.empty() && s != "." && s != "..") names.emplace_back(s);
    return true;
  });
  return names;
}

std::vector<std::pair<std::string, std::string>> split_key_values(ByteView payload) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> key;
  for_each_nul_string(payload, [&](std::string_view s) {
    if (!key) {
      if (s.empty()) return false;
      key.emplace(s);
    } else {
      pairs.emplace_back(std::move(*key), std::string(s));
      key.reset();
    }
    return true;
  });
  return pairs;
}

Bytes join_nul_strings(const std::vector<std::string>& items) {
  Bytes out;
  for (const auto& s : items) {
    append(out, s);
    out.push_back(0);
  }
  return out;
}

}  // namespace tobrin::device::services::afc
