// The simulator's own framing of the two wire formats it serves, written
// apart from the client's so that a mistake in one is not mirrored in the
// other: usbmux packets (16-byte little-endian header, plist body) and
// service messages (4-byte big-endian length, plist body).
#pragma once

#include <cstdint>

#include "base/io.h"
#include "base/result.h"
#include "plist/value.h"

namespace tobrin::devsim {

struct MuxRequest {
  std::uint32_t tag = 0;
  plist::Dictionary body;
};

// Reads one request packet; the body must be a dictionary.
Result<MuxRequest> read_mux_request(Reader& r);
Result<void> write_mux_packet(Writer& w, std::uint32_t tag, const plist::Value& body);

// Service messages: at most 16 MiB.
Result<plist::Dictionary> read_service_message(Reader& r);
Result<void> write_service_message(Writer& w, const plist::Value& body);

}  // namespace tobrin::devsim
