// Joins the fragments of one message that the device sent in pieces: a first
// fragment (a header whose message length L is the joined body's) and pieces
// 1..N-1 in any order. The join is made only when every piece is there and
// the pieces fill exactly L bytes; a piece of another count, a second copy of
// a piece, or pieces running past L break the assembly, and an assembly with
// holes never yields a message. Pieces that arrive in order are appended
// to the joined buffer at once (reserved for the whole message when the
// pieces look even), or read straight into it (place()); a piece ahead of a
// missing one waits for it. The joined buffer is not zero-filled ahead of
// the pieces written into it.
//
// No lock: its owner (the channel) guards it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "device/dtx/message.h"

namespace tobrin::device::dtx {

class FragmentAssembler {
 public:
  // Precondition: first.is_first_fragment().
  explicit FragmentAssembler(const Message& first);

  enum class Offer {
    kAccepted,  // stored; more pieces to come
    kComplete,  // stored; every piece is there and they fill the length
    kForeign,   // another message's fragment: nothing changed
    kBroken,    // the assembly cannot complete (see broken_reason())
  };
  Offer add(Message fragment);
  // Room in the joined buffer for the piece a later fragment's header
  // announces, before its bytes are read: given only for the next piece in
  // order that add() would accept, empty otherwise (then read the piece and
  // add() it). The piece counts as held from here; once its bytes are in
  // the room, placed() goes on as add() would.
  std::span<std::uint8_t> place(const Message& header);
  Offer placed();
  bool finished() const { return finished_; }
  const std::string& broken_reason() const { return broken_; }
  // Piece bytes held so far.
  std::size_t held_bytes() const { return held_; }
  std::uint32_t identifier() const { return first_header_id_; }
  // The joined message: the first header with index 0 and count 1, then the
  // pieces in index order. Precondition: finished(); the assembler then
  // holds nothing more to take.
  ByteBuffer take();

 private:
  // kAccepted, or why a piece of `size` bytes from `fragment` cannot join
  // (kBroken: with the reason in *why).
  Offer admit(const Message& fragment, std::size_t size, std::string* why) const;
  // Room for the next piece of `size` bytes at the end of the joined buffer.
  std::span<std::uint8_t> grow(std::size_t size);
  // Joins the pieces that waited for the one just joined, then counts the piece.
  Offer advance();

  ByteBuffer joined_;  // the header, then pieces 1 .. next_-1
  std::uint32_t first_header_id_;
  std::uint16_t count_;
  std::uint32_t length_;
  std::uint16_t next_ = 1;     // the piece that joins next
  std::vector<Bytes> ahead_;  // slot i-1 holds piece i while a piece before it is missing
  std::vector<bool> filled_;
  std::size_t filled_count_ = 0;
  std::size_t held_ = 0;
  bool finished_ = false;
  std::string broken_;
};

}  // namespace tobrin::device::dtx
