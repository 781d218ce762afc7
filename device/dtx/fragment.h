// Joins the fragments of one message that the device sent in pieces: a first
// fragment (a header whose message length L is the joined body's) and pieces
// 1..N-1 in any order. The join is made only when every piece is there and
// the pieces fill exactly L bytes; a piece of another count, a second copy of
// a piece, or pieces running past L break the assembly, and an assembly with
// holes never yields a message.
//
// No lock: its owner (the channel) guards it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
  bool finished() const { return finished_; }
  const std::string& broken_reason() const { return broken_; }
  // Piece bytes held so far.
  std::size_t held_bytes() const { return held_; }
  std::uint32_t identifier() const { return first_header_id_; }
  // The joined message: the first header with index 0 and count 1, then the
  // pieces in index order. Precondition: finished().
  Bytes extract() const;

 private:
  Bytes header_;
  std::uint32_t first_header_id_;
  std::uint16_t count_;
  std::uint32_t length_;
  std::vector<Bytes> pieces_;  // slot i-1 holds piece i
  std::vector<bool> filled_;
  std::size_t filled_count_ = 0;
  std::size_t held_ = 0;
  bool finished_ = false;
  std::string broken_;
};

}  // namespace tobrin::device::dtx
