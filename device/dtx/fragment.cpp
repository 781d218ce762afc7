#include "device/dtx/fragment.h"

#include <cstring>

namespace tobrin::device::dtx {

FragmentAssembler::FragmentAssembler(const Message& first)
    : header_(first.FragmentData),
      first_header_id_(first.Identifier),
      count_(first.FragmentCount),
      length_(first.Length),
      pieces_(first.FragmentCount > 1 ? first.FragmentCount - 1 : 0),
      filled_(pieces_.size(), false) {}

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
  pieces_[slot] = std::move(fragment.FragmentData);
  filled_[slot] = true;
  if (++filled_count_ < pieces_.size()) return Offer::kAccepted;
  if (held_ != length_) {
    broken_ = "pieces fill " + std::to_string(held_) + " of " + std::to_string(length_) + " bytes";
    return Offer::kBroken;
  }
  finished_ = true;
  return Offer::kComplete;
}

Bytes FragmentAssembler::extract() const {
  Bytes out(header_.size() + length_);
  std::memcpy(out.data(), header_.data(), header_.size());
  store_le(out.data() + 8, 0, 2);
  store_le(out.data() + 10, 1, 2);
  std::size_t at = header_.size();
  for (const Bytes& piece : pieces_) {
    if (piece.empty()) continue;
    std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
  return out;
}

}  // namespace tobrin::device::dtx
