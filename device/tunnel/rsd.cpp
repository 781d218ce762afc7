/*
 * Runs the service directory handshake over an XPC connection and turns its last reply into a map
 * from service name to port. rsd_handshake sends three messages, reads one reply to each, and then
 * reads a fourth message, which goes through read_rsd_handshake_reply to parse_rsd_services. The
 * parser can also be used on its own with a body already at hand. ServiceMap answers lookups from
 * the finished map.
 */
#include "device/tunnel/rsd.h"

#include <fmt/format.h>

#include <charconv>

#include "device/tunnel/deadline.h"
#include "device/tunnel/words.h"

namespace tobrin::device::tunnel {

// The exact name wins over the suffixed one. If the directory holds only "b.shim.remote", a lookup
// of "b" misses first and then finds that entry.
std::optional<std::int64_t> ServiceMap::get_port(const std::string& name) const {
  if (auto it = entries_.find(name); it != entries_.end()) return it->second;
  if (auto it = entries_.find(name + std::string(words::kShimSuffix)); it != entries_.end()) {
    return it->second;
  }
  return std::nullopt;
}

// Looks through all entries, as the map is keyed by name. When several names share a port, which
// one is returned depends on the hash order.
std::optional<std::string> ServiceMap::get_service_name(std::int64_t port) const {
  for (const auto& [name, p] : entries_) {
    if (p == port) return name;
  }
  return std::nullopt;
}

std::map<std::string, std::int64_t> ServiceMap::services() const {
  return {entries_.begin(), entries_.end()};
}

Result<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Without this check "+-5" would lose its plus and be read as -5.
  if (digits.starts_with('+') || (digits.starts_with('-') && text.starts_with('+'))) {
    return fail(fmt::format("\"{}\" is not a decimal number", text));
  }
  // Used only to check the digits; a lone sign leaves it empty. The conversion below keeps the
  // minus, so that -9223372036854775808, whose positive form does not fit, can still be read.
  const std::string_view unsigned_part = digits.starts_with('-') ? digits.substr(1) : digits;
  if (unsigned_part.empty() ||
      unsigned_part.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail(fmt::format("\"{}\" is not a decimal number", text));
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return fail(fmt::format("\"{}\" is out of range", text));
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::format("\"{}\" is not a decimal number", text));
  }
  return value;
}

Result<RsdHandshakeResult> parse_rsd_services(const std::optional<XpcDictionary>& body) {
  if (!body) return fail("service directory: handshake reply has no body", ErrorKind::kMalformed);
  // An absent key and a value of another type both give an empty string, so callers need a single
  // test for either.
  auto text_of = [](const XpcDictionary& d, std::string_view key) -> std::string {
    auto it = d.find(std::string(key));
    if (it == d.end()) return {};
    const auto* s = it->second.get<std::string>();
    return s != nullptr ? *s : std::string();
  };
  auto dict_of = [](const XpcDictionary& d, std::string_view key) -> const XpcDictionary* {
    auto it = d.find(std::string(key));
    return it == d.end() ? nullptr : it->second.get<XpcDictionary>();
  };
  const std::string kind = text_of(*body, words::kMessageType);
  if (kind != words::kHandshake) {
    return fail(fmt::format("service directory: reply kind \"{}\" is not a handshake", kind),
                ErrorKind::kMalformed);
  }
  const XpcDictionary* props = dict_of(*body, words::kProperties);
  RsdHandshakeResult out;
  // Without a properties dictionary the property stays empty and meets the same error as a missing
  // key.
  if (props != nullptr) out.property = text_of(*props, words::kRequiredProperty);
  if (out.property.empty()) {
    return fail(fmt::format("service directory: handshake reply lacks {}", words::kRequiredProperty),
                ErrorKind::kMalformed);
  }
  const XpcDictionary* services = dict_of(*body, words::kServices);
  if (services == nullptr) {
    return fail("service directory: handshake reply has no services", ErrorKind::kMalformed);
  }
  std::unordered_map<std::string, std::int64_t> entries;
  entries.reserve(services->size());
  for (const auto& [name, entry] : *services) {
    const auto* e = entry.get<XpcDictionary>();
    // An entry that is not a dictionary, or has no port text, is left out of the map. Port text
    // that is not a number fails the whole reply.
    if (e == nullptr) continue;
    const std::string port = text_of(*e, words::kPort);
    if (port.empty()) continue;  // absent, not a text (an integer port too), or empty
    auto value = parse_decimal(port);
    if (!value) {
      return fail_wrap(fmt::format("service directory: port of \"{}\"", name), std::move(value).error());
    }
    entries[name] = *value;
  }
  out.services = ServiceMap(std::move(entries));
  return out;
}

Result<RsdHandshakeResult> read_rsd_handshake_reply(Reader& source) {
  const XpcMessage m = TRY_WRAP(read_xpc_message(source), "service directory: read handshake reply");
  return parse_rsd_services(m.body);
}

Result<RsdHandshakeResult> rsd_handshake(XpcConn& conn, const Context& ctx) {
  // Lives until the function returns, so the one context limits all seven steps below.
  StreamDeadline bound(conn.stream(), ctx);
  XpcStream root = conn.stream_view(words::kRootStream);
  XpcStream reply = conn.stream_view(words::kReplyStream);
  TRY_WRAP(write_xpc_message(root, words::kFlagsFirst, 0, XpcDictionary{}),
           "service directory: send first message");
  // The first three replies are read to keep the exchange in step, and their contents are ignored.
  // Even one that looks like a handshake is passed over.
  TRY_WRAP(read_xpc_message(root), "service directory: read first reply");
  TRY_WRAP(write_xpc_message(reply, words::kFlagsSecond, 0, std::nullopt),
           "service directory: send second message");
  TRY_WRAP(read_xpc_message(reply), "service directory: read second reply");
  TRY_WRAP(write_xpc_message(root, words::kFlagsThird, 0, std::nullopt),
           "service directory: send third message");
  TRY_WRAP(read_xpc_message(root), "service directory: read third reply");
  return read_rsd_handshake_reply(root);
}

}  // namespace tobrin::device::tunnel
