#include "device/dtx/fragment.h"

#include <algorithm>
#include <cstring>

namespace tobrin::device::dtx {

FragmentAssembler::FragmentAssembler(const Message& first)
    : joined_(ByteBuffer::copy_of(first.FragmentData)),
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

std::span<std::uint8_t> FragmentAssembler::grow(std::size_t size) {
  if (next_ == 1) {
    // Even pieces, as devices send them, fill the message exactly.
    const std::uint64_t expected = std::min<std::uint64_t>(length_, std::uint64_t{size} * ahead_.size());
    joined_.reserve(joined_.size() + expected);
  }
  return joined_.grow(size);
}

FragmentAssembler::Offer FragmentAssembler::admit(const Message& fragment, std::size_t size, std::string* why) const {
  if (!fragment.is_fragment() || fragment.FragmentIndex == 0 || fragment.Identifier != first_header_id_) {
    return Offer::kForeign;
  }
  if (fragment.FragmentCount != count_) {
    *why = "fragment count " + std::to_string(fragment.FragmentCount) + ", first fragment said " +
           std::to_string(count_);
    return Offer::kBroken;
  }
  if (filled_[fragment.FragmentIndex - 1u]) {
    *why = "fragment " + std::to_string(fragment.FragmentIndex) + " arrived twice";
    return Offer::kBroken;
  }
  if (size > length_ - held_) {
    *why = "pieces run past the message length " + std::to_string(length_);
    return Offer::kBroken;
  }
  // The last missing piece must fill the length; checked before it counts
  // as held, so a broken assembly gives back each piece's bytes once.
  if (filled_count_ + 1 == ahead_.size() && held_ + size != length_) {
    *why = "pieces fill " + std::to_string(held_ + size) + " of " + std::to_string(length_) + " bytes";
    return Offer::kBroken;
  }
  return Offer::kAccepted;
}

FragmentAssembler::Offer FragmentAssembler::advance() {
  ++next_;
  while (next_ < count_ && filled_[next_ - 1u]) {
    const Bytes waiting = std::move(ahead_[next_ - 1u]);
    const auto room = grow(waiting.size());
    if (!waiting.empty()) std::memcpy(room.data(), waiting.data(), waiting.size());
    ++next_;
  }
  if (++filled_count_ < ahead_.size()) return Offer::kAccepted;
  finished_ = true;
  return Offer::kComplete;
}

FragmentAssembler::Offer FragmentAssembler::add(Message fragment) {
  const std::size_t size = fragment.FragmentData.size();
  if (const Offer o = admit(fragment, size, &broken_); o != Offer::kAccepted) return o;
  const std::size_t slot = fragment.FragmentIndex - 1u;
  held_ += size;
  filled_[slot] = true;
  if (fragment.FragmentIndex != next_) {
    ahead_[slot] = std::move(fragment.FragmentData);
    ++filled_count_;  // not the last missing piece: that one is always next in order
    return Offer::kAccepted;
  }
  const auto room = grow(size);
  if (size > 0) std::memcpy(room.data(), fragment.FragmentData.data(), size);
  return advance();
}

std::span<std::uint8_t> FragmentAssembler::place(const Message& header) {
  std::string why;
  if (header.FragmentIndex != next_ || admit(header, header.Length, &why) != Offer::kAccepted) return {};
  held_ += header.Length;
  filled_[header.FragmentIndex - 1u] = true;
  return grow(header.Length);
}

FragmentAssembler::Offer FragmentAssembler::placed() { return advance(); }

ByteBuffer FragmentAssembler::take() { return std::move(joined_); }

}  // namespace tobrin::device::dtx
