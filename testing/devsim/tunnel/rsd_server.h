// The simulated device's remote service directory: HTTP/2 through libnghttp2
// (an implementation independent of the client's framer) carrying XPC
// messages: three preliminary replies and the handshake reply.
#pragma once

#include <string>

#include "base/io.h"
#include "base/result.h"
#include "device/tunnel/xpc.h"

namespace tobrin::devsim::tunnel {

enum class RsdFault {
  kNone,
  kRstStream,    // resets stream 1 instead of the first reply
  kGoAway,       // closes the connection instead of the first reply
  kPing,         // pings before every reply (the client must not answer)
  kUnknownType,  // the first reply holds an object of an unknown type
  kBadMagic,     // the third reply has a wrong magic
};

struct RsdConfig {
  std::string udid;
  device::tunnel::XpcDictionary services;  // name -> {Port: text}
  RsdFault fault = RsdFault::kNone;
};

// Serves one directory connection until the client leaves or the stream fails.
Result<void> serve_rsd(Stream& stream, const RsdConfig& config);

}  // namespace tobrin::devsim::tunnel
