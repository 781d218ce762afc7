// Framing of property-list messages on a device service connection: a 4-byte
// big-endian body length, then one property-list document.
//
// The codec holds no state; any number may be used at once, but one stream must
// not be used by two tasks at once (a frame is two writes and two reads). Both
// operations block as long as the stream does; they set no deadline.
#pragma once

#include <cstdint>

#include "base/io.h"
#include "base/result.h"
#include "plist/plist.h"
#include "plist/record.h"

namespace tobrin::plist {

// Largest body a frame may announce on reading (exactly this is accepted).
inline constexpr std::uint32_t kMaxMessageLength = 0x1000000;
// Largest body the length field can carry on writing.
inline constexpr std::uint64_t kMaxWritableMessageLength = 0xFFFFFFFF;

class MessageCodec {
 public:
  // Encodes `message` (a Value or any mapped type, plist/record.h) as XML
  // (tab indent, version "1.0") and writes the header and the body as two
  // writes. An encoding failure is returned unchanged and nothing is written;
  // a write failure is wrapped and what was written stays written.
  template <class T>
  Result<void> encode(Writer& out, const T& message) const {
    Bytes body = TRY(encode_plist_record(message, Encoding::kXml));
    return write_frame(out, body);
  }

  // Writes one frame around an already encoded body.
  Result<void> write_frame(Writer& out, ByteView body) const;

  // Reads one frame and returns its body undecoded. Errors wrap their cause:
  // end of stream before any header byte keeps kEndOfStream in the chain, a
  // stream ending inside the header or body gives kUnexpectedEnd, and a length
  // above kMaxMessageLength is refused before any body memory is reserved (the
  // stream is then left just after the header).
  Result<Bytes> decode(Reader& in) const;
};

}  // namespace tobrin::plist
