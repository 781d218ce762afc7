#include "device/services/afc_client.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace tobrin::device::services {

namespace op = afc::op;

const ErrorId kAfcSkipDir{"afc: skip this directory"};
const ErrorId kAfcSkipAll{"afc: skip everything"};
const ErrorId kAfcPathOutsideTarget{"afc: pulled name leads outside the target folder"};
const ErrorId kAfcSymlinkRefused{"afc: refusing to write through a symbolic link"};
const ErrorId kAfcLinkLoop{"afc: links to folders loop or nest too deep"};

namespace {

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail("afc: device path contains a NUL byte", ErrorKind::kMalformed);
  }
  return {};
}

// The path's bytes, optionally followed by one NUL.
void append_path(Bytes& out, std::string_view path, bool terminate) {
  append(out, path);
  if (terminate) out.push_back(0);
}

// Decimal with saturation; anything that is not a number gives 0.
template <class T>
T parse_decimal(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec == std::errc::result_out_of_range) {
    return !s.empty() && s.front() == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  if (ec != std::errc() || p != s.data() + s.size()) return T{};
  return v;
}

// Base from the prefix: 0x hexadecimal, 0o or a leading 0 octal, 0b binary.
std::uint32_t parse_mode(std::string_view s) {
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    char c = s[1];
    if (c == 'x' || c == 'X') base = 16, s.remove_prefix(2);
    else if (c == 'o' || c == 'O') base = 8, s.remove_prefix(2);
    else if (c == 'b' || c == 'B') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint32_t>::max();
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

std::string afc_entry_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::string(path);
  return std::string(path.substr(slash + 1));
}

AfcFileInfo parse_file_info(ByteView payload, std::string_view requested_path) {
  AfcFileInfo info;
  for (auto& [k, v] : afc::split_key_values(payload)) {
    namespace key = afc::key;
    if (k == key::kIfmt) info.type = v;
    else if (k == key::kMode) info.mode = parse_mode(v);
    else if (k == key::kSize) info.size = parse_decimal<std::int64_t>(v);
    else if (k == key::kBlocks) info.blocks = parse_decimal<std::int64_t>(v);
    else if (k == key::kNlink) info.nlink = parse_decimal<std::int64_t>(v);
    else if (k == key::kMtime) info.mtime_ns = parse_decimal<std::int64_t>(v);
    else if (k == key::kBirthtime) info.btime_ns = parse_decimal<std::int64_t>(v);
    else if (k == key::kLinkTarget) info.link_target = v;
  }
  info.name = afc_entry_name(requested_path);
  return info;
}

AfcDeviceInfo parse_device_info(ByteView payload) {
  AfcDeviceInfo info;
  for (auto& [k, v] : afc::split_key_values(payload)) {
    namespace key = afc::key;
    if (k == key::kModel) info.model = v;
    else if (k == key::kTotalBytes) info.total_bytes = parse_decimal<std::uint64_t>(v);
    else if (k == key::kFreeBytes) info.free_bytes = parse_decimal<std::uint64_t>(v);
    else if (k == key::kBlockSize) info.block_size = parse_decimal<std::uint64_t>(v);
  }
  return info;
}

AfcClient::AfcClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}

Result<afc::Packet> AfcClient::exchange(const Context& ctx, std::uint64_t operation,
                                        ByteView header_data, ByteView payload,
                                        std::span<std::uint8_t> into) {
  std::lock_guard lock(mu_);
  TRY(link_.usable());
  // Nothing has been sent yet: an ended context leaves the client intact.
  TRY(ctx.check());
  ServiceLink::Scope scope(link_, ctx);
  TRY(check_sent(scope, afc::write_packet(link_.stream(), counter_.fetch_add(1) + 1, operation, header_data, payload)));
  auto reply = afc::read_reply(reader_, {}, into);
  if (!reply) {
    // A status reply was read whole; anything else leaves the stream out of step.
    if (afc::find_status(reply.error()) != nullptr) return reply;
    link_.mark_broken();
    return fail(scope.translate(std::move(reply).error()));
  }
  return reply;
}

Result<void> AfcClient::send_batch(std::span<const BatchRequest> requests) {
  Bytes window;
  BytesWriter w(window);
  for (const BatchRequest& r : requests) {
    TRY(afc::write_packet(w, counter_.fetch_add(1) + 1, r.operation, r.header_data, {}));
  }
  TRY_WRAP(link_.stream().write(window), "afc: send packet");
  return {};
}

Result<std::vector<Result<afc::Packet>>> AfcClient::exchange_batch(const Context& ctx,
                                                                   std::span<const BatchRequest> requests) {
  std::lock_guard lock(mu_);
  TRY(link_.usable());
  TRY(ctx.check());
  ServiceLink::Scope scope(link_, ctx);
  std::vector<Result<afc::Packet>> replies;
  replies.reserve(requests.size());
  std::size_t sent = 0;
  while (replies.size() < requests.size()) {
    // Refilled when half the window is answered: a few writes per window.
    if (sent < requests.size() && sent - replies.size() <= kBatchDepth / 2) {
      const std::size_t n = std::min(requests.size() - sent, kBatchDepth - (sent - replies.size()));
      TRY(check_sent(scope, send_batch(requests.subspan(sent, n))));
      sent += n;
    }
    auto reply = afc::read_reply(reader_, {}, requests[replies.size()].into);
    if (!reply && afc::find_status(reply.error()) == nullptr) {
      link_.mark_broken();
      return fail(scope.translate(std::move(reply).error()));
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

Result<void> AfcClient::check_sent(const ServiceLink::Scope& scope, Result<void> sent) {
  if (sent) return {};
  link_.mark_broken();
  return fail(scope.translate(std::move(sent).error()));
}

Result<void> AfcClient::keep_refusal(const ServiceLink::Scope& scope, Error e, Result<void>& first) {
  if (afc::find_status(e) == nullptr) {
    link_.mark_broken();
    return fail(scope.translate(std::move(e)));
  }
  if (first) first = fail(std::move(e));
  return {};
}

Result<void> AfcClient::read_to_end(const Context& ctx, std::uint64_t handle,
                                    const std::function<Result<void>(ByteView)>& sink) {
  std::lock_guard lock(mu_);
  TRY(link_.usable());
  TRY(ctx.check());
  ServiceLink::Scope scope(link_, ctx);
  const BatchRequest read{op::kFileRead, afc::encode_u64s({handle, afc::kCopyChunk}), {}};
  const std::vector<BatchRequest> window(kReadAhead, read);
  std::vector<std::uint8_t> buf(afc::kCopyChunk);
  std::size_t in_flight = 0;
  bool more = true;  // no end seen and the sink takes the bytes
  Result<void> result;
  for (;;) {
    if (more && in_flight <= kReadAhead / 2) {
      const std::size_t n = kReadAhead - in_flight;
      TRY(check_sent(scope, send_batch(std::span(window).first(n))));
      in_flight += n;
    }
    if (in_flight == 0) return result;
    auto reply = afc::read_reply(reader_, {}, buf);
    --in_flight;
    if (!reply) {
      TRY(keep_refusal(scope, std::move(reply).error(), result));
      more = false;
    } else if (reply->payload_size == 0) {
      more = false;  // the end; the replies still due are empty too
    } else if (result) {
      result = sink(ByteView(buf.data(), reply->payload_size));
      if (!result) more = false;
    }
  }
}

Result<void> AfcClient::write_and_close(const Context& ctx, std::uint64_t handle,
                                        const std::function<Result<std::size_t>(std::span<std::uint8_t>)>& source,
                                        Result<void>& closed) {
  std::lock_guard lock(mu_);
  TRY(link_.usable());
  TRY(ctx.check());
  ServiceLink::Scope scope(link_, ctx);
  const Bytes header = afc::encode_u64s({handle});  // of the writes and the close
  auto send = [&](std::uint64_t operation, ByteView header_data, ByteView payload) {
    return check_sent(scope,
                      afc::write_packet(link_.stream(), counter_.fetch_add(1) + 1, operation, header_data, payload));
  };
  // A sent packet's bytes are the stream's: the next fill reuses the buffer.
  std::vector<std::uint8_t> buf(afc::kCopyChunk);
  std::array<std::size_t, kWriteAhead> sizes{};  // of the writes in flight, the oldest at `oldest`
  std::size_t oldest = 0;
  std::size_t writes = 0;
  std::uint64_t confirmed = 0;  // bytes taken before the first refusal
  bool more = true;             // the source has bytes and the device took every write
  bool refused = false;
  bool taken_after = false;  // a write behind the refused one was taken
  bool cutting = false;
  bool closing = false;
  Result<void> result;
  for (;;) {
    if (more && writes < kWriteAhead) {
      auto n = source(buf);
      if (!n) {
        result = fail(std::move(n).error());
        more = false;
      } else if (*n == 0) {
        more = false;
      } else {
        TRY(send(op::kFileWrite, header, ByteView(buf.data(), *n)));
        sizes[(oldest + writes) % kWriteAhead] = *n;
        ++writes;
        continue;
      }
    }
    // The close goes out behind the last write once no write can be refused
    // with another taken behind it: that one's bytes would sit in the
    // refused one's place, so the file is first cut back to the bytes
    // confirmed before the refusal.
    if (!more && !closing && writes <= (refused ? 0 : 1)) {
      if (taken_after) {
        TRY(send(op::kFileTruncate, afc::encode_u64s({handle, confirmed}), {}));
        cutting = true;
      }
      TRY(send(op::kFileClose, header, {}));
      closing = true;
    }
    auto reply = afc::read_reply(reader_, {}, {});
    if (writes > 0) {
      const std::size_t n = sizes[oldest];
      oldest = (oldest + 1) % kWriteAhead;
      --writes;
      if (!reply) {
        TRY(keep_refusal(scope, std::move(reply).error(), result));
        refused = true;
        more = false;
      } else if (refused) {
        taken_after = true;
      } else {
        confirmed += n;
      }
    } else if (cutting) {
      cutting = false;
      if (!reply) TRY(keep_refusal(scope, std::move(reply).error(), result));
    } else {
      if (!reply) TRY(keep_refusal(scope, std::move(reply).error(), closed));
      return result;
    }
  }
}

Result<afc::Packet> AfcClient::round_trip(const Context& ctx, std::uint64_t operation,
                                          ByteView header_data, ByteView payload) {
  return exchange(ctx, operation, header_data, payload, {});
}

Result<void> AfcClient::status_only(const Context& ctx, std::uint64_t operation,
                                    ByteView header_data, ByteView payload) {
  TRY(exchange(ctx, operation, header_data, payload, {}));
  return {};
}

Result<std::vector<std::string>> AfcClient::list(const Context& ctx, std::string_view path) {
  TRY(check_path(path));
  afc::Packet reply = TRY(round_trip(ctx, op::kReadDir, as_bytes(path)));
  return afc::split_names(reply.payload);
}

Result<void> AfcClient::mkdir(const Context& ctx, std::string_view path) {
  TRY(check_path(path));
  Bytes data;
  append_path(data, path, true);
  return status_only(ctx, op::kMakeDir, data);
}

Result<void> AfcClient::remove(const Context& ctx, std::string_view path) {
  TRY(check_path(path));
  return status_only(ctx, op::kRemovePath, as_bytes(path));
}

Result<void> AfcClient::remove_all(const Context& ctx, std::string_view path) {
  TRY(check_path(path));
  return status_only(ctx, op::kRemovePathAndContents, as_bytes(path));
}

Result<void> AfcClient::rename(const Context& ctx, std::string_view from, std::string_view to) {
  TRY(check_path(from));
  TRY(check_path(to));
  Bytes data;
  append_path(data, from, true);
  append_path(data, to, true);
  return status_only(ctx, op::kRenamePath, data);
}

Result<void> AfcClient::make_link(const Context& ctx, afc::LinkType type, std::string_view target,
                                  std::string_view link_path) {
  TRY(check_path(target));
  TRY(check_path(link_path));
  Bytes data = afc::encode_u64s({static_cast<std::uint64_t>(type)});
  append_path(data, target, true);
  append_path(data, link_path, true);
  return status_only(ctx, op::kMakeLink, data);
}

Result<void> AfcClient::set_file_time(const Context& ctx, std::string_view path,
                                      std::uint64_t time_ns) {
  TRY(check_path(path));
  Bytes data = afc::encode_u64s({time_ns});
  append_path(data, path, true);
  return status_only(ctx, op::kSetFileTime, data);
}

Result<AfcFileInfo> AfcClient::stat(const Context& ctx, std::string_view path) {
  TRY(check_path(path));
  afc::Packet reply = TRY(round_trip(ctx, op::kGetFileInfo, as_bytes(path)));
  return parse_file_info(reply.payload, path);
}

Result<std::vector<Result<AfcFileInfo>>> AfcClient::stat_all(const Context& ctx, std::span<const std::string> paths) {
  std::vector<BatchRequest> requests;
  std::vector<std::optional<Error>> refused(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto ok = check_path(paths[i]); !ok) {
      refused[i] = std::move(ok).error();
      continue;
    }
    requests.push_back({op::kGetFileInfo, Bytes(paths[i].begin(), paths[i].end()), {}});
  }
  auto replies = TRY(exchange_batch(ctx, requests));
  std::vector<Result<AfcFileInfo>> out;
  out.reserve(paths.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (refused[i]) {
      out.push_back(fail(std::move(*refused[i])));
      continue;
    }
    auto& reply = replies[next++];
    if (reply) {
      out.push_back(parse_file_info(reply->payload, paths[i]));
    } else {
      out.push_back(fail(std::move(reply).error()));
    }
  }
  return out;
}

Result<AfcDeviceInfo> AfcClient::device_info(const Context& ctx) {
  afc::Packet reply = TRY(round_trip(ctx, op::kGetDeviceInfo, {}));
  return parse_device_info(reply.payload);
}

Result<AfcFile> AfcClient::open(const Context& ctx, std::string_view path, std::uint64_t mode) {
  TRY(check_path(path));
  Bytes data = afc::encode_u64s({mode});
  append_path(data, path, true);
  afc::Packet reply = TRY(round_trip(ctx, op::kFileOpen, data));
  auto handle = afc::first_u64(reply.header_data);
  if (!handle) return fail("afc: open reply without a file handle", ErrorKind::kMalformed);
  return AfcFile(this, *handle);
}

Result<void> AfcClient::lock_file(const Context& ctx, std::string_view path,
                                  std::uint64_t operation) {
  AfcFile f = TRY(open(ctx, path, afc::OpenMode::kReadOnly));
  auto locked = f.lock(ctx, operation);
  (void)f.close(ctx);  // the lock's answer is the result; the device drops a lost handle
  return locked;
}

Result<std::size_t> AfcFile::read(const Context& ctx, std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  std::size_t want = std::min(buf.size(), afc::kMaxChunk);
  Bytes data = afc::encode_u64s({handle_, want});
  afc::Packet reply = TRY(client_->exchange(ctx, op::kFileRead, data, {}, buf.first(want)));
  if (reply.payload_size == 0) return fail(Error("afc: end of file", ErrorKind::kEndOfStream));
  return reply.payload_size;
}

Result<void> AfcFile::write(const Context& ctx, ByteView data, std::size_t* acknowledged) {
  if (acknowledged != nullptr) *acknowledged = 0;
  Bytes header = afc::encode_u64s({handle_});
  for (std::size_t done = 0; done < data.size();) {
    ByteView chunk = data.subspan(done, std::min(afc::kMaxChunk, data.size() - done));
    TRY(client_->status_only(ctx, op::kFileWrite, header, chunk));
    done += chunk.size();
    if (acknowledged != nullptr) *acknowledged = done;
  }
  return {};
}

Result<void> AfcFile::truncate(const Context& ctx, std::uint64_t size) {
  return client_->status_only(ctx, op::kFileTruncate, afc::encode_u64s({handle_, size}));
}

Result<void> AfcFile::lock(const Context& ctx, std::uint64_t operation) {
  return client_->status_only(ctx, op::kFileLock, afc::encode_u64s({handle_, operation}));
}

Result<void> AfcFile::close(const Context& ctx) {
  return client_->status_only(ctx, op::kFileClose, afc::encode_u64s({handle_}));
}

}  // namespace tobrin::device::services
