#include "device/dtx/fragment.h"

#include <algorithm>

namespace tobrin::device::dtx {

FragmentAssembler::FragmentAssembler(const Message& first)
    : joined_(first.FragmentData),
      first_header_id_(first.Identifier),
      count_(first.FragmentCount),
      length_(first.Length),
      ahead_(first.FragmentCount > 1 ? first.FragmentCount - 1 : 0),
      filled_(ahead_.size(), false) {
  if (joined_.size() >= 12) {
    store_le(joined_.data() + 8, 0, 2);
    store_le(joined_.data() + 10, 1, 2);
  }
}

void FragmentAssembler::join(ByteView piece) {
  if (next_ == 1) {
    // Even pieces, as devices send them, fill the message exactly.
    const std::uint64_t expected = std::min<std::uint64_t>(length_, std::uint64_t{piece.size()} * ahead_.size());
    joined_.reserve(joined_.size() + expected);
  }
  append(joined_, piece);
  ++next_;
}

FragmentAssembler::Offer FragmentAssembler::add(Message fragment) {
  if (!fragment.is_fragment() || fragment.FragmentIndex == 0 || fragment.Identifier != first_header_id_) {
    return Offer::kForeign;
  }
  if (fragment.FragmentCount != count_) {
    broken_ = "fragment count " + std::to_string(fragment.FragmentCount) + ", first fragment said " +
              std::to_string(count_);
    return Offer::kBroken;
  }
  const std::size_t slot = fragment.FragmentIndex - 1u;
  if (filled_[slot]) {
    broken_ = "fragment " + std::to_string(fragment.FragmentIndex) + " arrived twice";
    return Offer::kBroken;
  }
  if (fragment.FragmentData.size() > length_ - held_) {
    broken_ = "pieces run past the message length " + std::to_string(length_);
    return Offer::kBroken;
  }
  held_ += fragment.FragmentData.size();
  filled_[slot] = true;
  if (fragment.FragmentIndex == next_) {
    join(fragment.FragmentData);
    while (next_ < count_ && filled_[next_ - 1u]) {
      Bytes waiting = std::move(ahead_[next_ - 1u]);
      join(waiting);
    }
  } else {
    ahead_[slot] = std::move(fragment.FragmentData);
  }
  if (++filled_count_ < ahead_.size()) return Offer::kAccepted;
  if (held_ != length_) {
    broken_ = "pieces fill " + std::to_string(held_) + " of " + std::to_string(length_) + " bytes";
    return Offer::kBroken;
  }
  finished_ = true;
  return Offer::kComplete;
}

Bytes FragmentAssembler::take() { return std::move(joined_); }

}  // namespace tobrin::device::dtx
