// The remote service directory: the handshake on streams 1 and 3 of the XPC
// connection, and the map from service name to port that it yields.
//
// rsd_handshake runs on the caller's thread, one message at a time; the
// context bounds the whole exchange (its deadline goes on the connection's
// stream and a stop wakes it), the connection is the caller's to close.
// A ServiceMap never changes after it is made; any number of threads may
// read it at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/result.h"
#include "device/tunnel/xpc.h"
#include "device/tunnel/xpc_conn.h"

namespace tobrin::device::tunnel {

class ServiceMap {
 public:
  ServiceMap() = default;
  explicit ServiceMap(std::unordered_map<std::string, std::int64_t> entries)
      : entries_(std::move(entries)) {}

  // The name, else the name with the shim suffix; nullopt when neither.
  std::optional<std::int64_t> get_port(const std::string& name) const;
  std::optional<std::string> get_service_name(std::int64_t port) const;
  // A fresh copy of the whole directory.
  std::map<std::string, std::int64_t> services() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::int64_t> entries_;
};

struct RsdHandshakeResult {
  std::string property;  // the required property (the device's identifier)
  ServiceMap services;
};

// Reads the directory out of a handshake reply body.
Result<RsdHandshakeResult> parse_rsd_services(const std::optional<XpcDictionary>& body);
Result<RsdHandshakeResult> read_rsd_handshake_reply(Reader& source);
Result<RsdHandshakeResult> rsd_handshake(XpcConn& conn, const Context& ctx);

// A decimal integer: optional sign, digits only, in the signed 64-bit range.
Result<std::int64_t> parse_decimal(std::string_view text);

}  // namespace tobrin::device::tunnel
