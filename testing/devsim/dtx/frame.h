// The simulated device's side of the DTX wire: messages with every
// auxiliary type, fragments and compressed payloads. Written apart from the
// client's encoder so the two meet only on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "device/dtx/dynamic.h"

namespace tobrin::devsim::dtx {

// One auxiliary argument: type 1 text, 2 bytes, 3 unsigned 32, 6 unsigned 64.
struct AuxValue {
  std::uint32_t type;
  device::dtx::Dynamic value;
};
AuxValue aux_text(std::string s);
AuxValue aux_bytes(Bytes b);
AuxValue aux_u32(std::uint32_t v);
AuxValue aux_u64(std::uint64_t v);
// The keyed archive of v as a bytes argument.
AuxValue aux_archived(const device::dtx::Dynamic& v);

// A keyed archive as the device writes it: what the host's archiver writes,
// and also error and date objects (NSError, NSDate, which the host only
// reads), at any depth.
Result<Bytes> device_archive(const device::dtx::Dynamic& v);

// The entry bytes (each key is the empty key).
Bytes aux_entries(const std::vector<AuxValue>& values);

struct Frame {
  std::uint32_t identifier = 0;
  std::uint32_t conversation_index = 0;
  std::uint32_t channel_code = 0;  // as on the wire
  bool expects_reply = false;
  std::uint32_t type = 0;
  Bytes aux;  // entry bytes (aux_entries)
  Bytes payload;
};

// One whole message.
Bytes frame(const Frame& f);
// The same with `payload` in place of f.payload.
Bytes frame(const Frame& f, ByteView payload);
// The first fragment (a header whose length is the whole body's) and pieces
// of at most `piece_size` body bytes, each behind its own header.
std::vector<Bytes> fragments(const Bytes& whole, std::size_t piece_size);

// The same fragments of the message f with `payload`, made one at a time,
// without the whole message first. `payload` must outlive it.
class Fragmenter {
 public:
  Fragmenter(const Frame& f, ByteView payload, std::size_t piece_size);
  // The first fragment and the pieces.
  std::size_t count() const { return 1 + pieces_; }
  // Fragment `index` (0: the first), into `out`.
  void make(std::size_t index, Bytes& out) const;
  // The same as its header, made in `header`, and its body's bytes, which
  // stay where they are (either may be empty).
  using Header = std::array<std::uint8_t, 32>;
  std::array<ByteView, 3> parts(std::size_t index, Header& header) const;

 private:
  Fragmenter(Bytes head, ByteView rest, std::size_t piece_size);
  friend std::vector<Bytes> fragments(const Bytes& whole, std::size_t piece_size);

  Bytes head_;      // the message's header, then the start of its body
  ByteView rest_;   // the rest of the body
  std::size_t piece_size_;
  std::size_t pieces_;
};

enum class Compression {
  kLz4,          // "bv41" blocks of 64 KiB, each referring back into the ones before, then "bv4$"
  kLz4Prefixed,  // the same behind a 4-byte prefix (the decoded size)
  kStored,       // "bv4-" blocks, no closing tag
};
Bytes compress(ByteView plain, Compression mode);

}  // namespace tobrin::devsim::dtx
