// A reader that takes small reads from a buffer filled by one larger read of
// the underlying stream, and passes large reads straight through. It saves a
// system call per small unit (a packet header and its status word); views
// of the buffer save the copy of bulk data.
#pragma once

#include <algorithm>
#include <cstring>

#include "base/io.h"

namespace tobrin {

class BufferedReader final : public Reader {
 public:
  explicit BufferedReader(Reader& inner, std::size_t capacity = 4096) : inner_(inner), buf_(capacity) {}

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (out.empty()) return std::size_t{0};
    if (begin_ == end_) {
      if (out.size() >= buf_.size()) return inner_.read(out);
      begin_ = 0;
      end_ = TRY(inner_.read(buf_));
    }
    std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buf_.data() + begin_, n);
    begin_ += n;
    return n;
  }
  // Up to `max` bytes taken from the buffer without a copy (one read of the
  // stream refills it when empty). A view stays valid until a read finds
  // the buffer empty (buffered() == 0), which refills it.
  Result<ByteView> read_view(std::size_t max) {
    if (max == 0) return ByteView();
    if (begin_ == end_) {
      begin_ = 0;
      end_ = TRY(inner_.read(buf_));
    }
    std::size_t n = std::min(max, end_ - begin_);
    ByteView v(buf_.data() + begin_, n);
    begin_ += n;
    return v;
  }
  std::size_t buffered() const { return end_ - begin_; }

 private:
  Reader& inner_;
  Bytes buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tobrin
