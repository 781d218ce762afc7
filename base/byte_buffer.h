// An owned byte buffer for bulk data: growing it does not zero-fill the new
// bytes (the caller writes them), and it can be narrowed to a window in the
// middle of its storage without moving a byte, so a large value read as part
// of a bigger message is handed on in the storage it arrived in. It can
// also take over a Bytes value's storage, for data that arrived as one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "base/bytes.h"

namespace tobrin {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  static ByteBuffer copy_of(ByteView b) {
    ByteBuffer out;
    const auto room = out.grow(b.size());
    if (!b.empty()) std::memcpy(room.data(), b.data(), b.size());
    return out;
  }
  static ByteBuffer adopt(Bytes&& b) {
    ByteBuffer out;
    out.adopted_ = std::move(b);
    out.base_ = out.adopted_.data();
    out.capacity_ = out.size_ = out.adopted_.size();
    return out;
  }
  // Copies hold the window's bytes only.
  ByteBuffer(const ByteBuffer& o) : ByteBuffer(copy_of(o.view())) {}
  ByteBuffer& operator=(const ByteBuffer& o) {
    if (this != &o) *this = copy_of(o.view());
    return *this;
  }
  ByteBuffer(ByteBuffer&& o) noexcept
      : store_(std::move(o.store_)),
        adopted_(std::move(o.adopted_)),
        base_(std::exchange(o.base_, nullptr)),
        capacity_(std::exchange(o.capacity_, 0)),
        start_(std::exchange(o.start_, 0)),
        size_(std::exchange(o.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      store_ = std::move(o.store_);
      adopted_ = std::move(o.adopted_);
      base_ = std::exchange(o.base_, nullptr);
      capacity_ = std::exchange(o.capacity_, 0);
      start_ = std::exchange(o.start_, 0);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }

  const std::uint8_t* data() const { return base_ + start_; }
  std::uint8_t* data() { return base_ + start_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data(), size_}; }
  Bytes to_bytes() const { return Bytes(data(), data() + size_); }

  // Room for the window to grow to `n` bytes without moving.
  void reserve(std::size_t n) {
    if (n > capacity_ - start_) reallocate(n);
  }
  // `n` more bytes at the window's end, left as the storage had them.
  std::span<std::uint8_t> grow(std::size_t n) {
    if (n > kMax - size_) throw std::length_error("byte buffer too large");
    if (n > capacity_ - start_ - size_) reallocate(std::max(size_ + n, std::min(kMax, 2 * size_)));
    const std::size_t at = size_;
    size_ += n;
    return {data() + at, n};
  }
  // The window becomes its bytes [offset, offset + length); nothing moves.
  // Out of range: std::out_of_range, the buffer unchanged.
  void narrow(std::size_t offset, std::size_t length) {
    if (offset > size_ || length > size_ - offset) throw std::out_of_range("byte buffer window out of range");
    start_ += offset;
    size_ = length;
  }

  friend bool operator==(const ByteBuffer& a, ByteView b) {
    return a.size_ == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
  }
  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return a == b.view(); }

 private:
  static constexpr std::size_t kMax = std::size_t{1} << 62;

  // New storage of `n` bytes holding the window at its front.
  void reallocate(std::size_t n) {
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (size_ > 0) std::memcpy(fresh.get(), data(), size_);
    store_ = std::move(fresh);
    adopted_ = Bytes();
    base_ = store_.get();
    capacity_ = n;
    start_ = 0;
  }

  std::unique_ptr<std::uint8_t[]> store_;
  Bytes adopted_;                  // the storage instead of store_, when taken over
  std::uint8_t* base_ = nullptr;  // the storage's front
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // the window: [start_, start_ + size_) of the storage
  std::size_t size_ = 0;
};

}  // namespace tobrin
