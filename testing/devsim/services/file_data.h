// The contents of one simulated file, kept in fixed-size chunks so that a
// growing file never copies what it already holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace tobrin::devsim::services {

class FileData {
 public:
  static constexpr std::size_t kChunk = 1u << 20;

  std::size_t size() const { return size_; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  void assign(ByteView b) {
    clear();
    write(0, b);
  }
  Bytes bytes() const {
    Bytes out(size_);
    read(0, out);
    return out;
  }
  // Copies out.size() bytes from `pos`; the range must lie inside the file.
  void read(std::size_t pos, std::span<std::uint8_t> out) const {
    for (std::size_t done = 0; done < out.size();) {
      std::size_t at = pos + done;
      std::size_t n = std::min(out.size() - done, kChunk - at % kChunk);
      std::memcpy(out.data() + done, chunks_[at / kChunk].get() + at % kChunk, n);
      done += n;
    }
  }
  // Writes at `pos`, zero-filling a gap past the end.
  void write(std::size_t pos, ByteView in) {
    if (pos > size_) resize(pos);
    reserve(pos + in.size());
    for (std::size_t done = 0; done < in.size();) {
      std::size_t at = pos + done;
      std::size_t n = std::min(in.size() - done, kChunk - at % kChunk);
      std::memcpy(chunks_[at / kChunk].get() + at % kChunk, in.data() + done, n);
      done += n;
    }
    size_ = std::max(size_, pos + in.size());
  }
  void resize(std::size_t n) {
    if (n > size_) {
      reserve(n);
      for (std::size_t at = size_; at < n;) {
        std::size_t k = std::min(n - at, kChunk - at % kChunk);
        std::memset(chunks_[at / kChunk].get() + at % kChunk, 0, k);
        at += k;
      }
    } else {
      chunks_.resize((n + kChunk - 1) / kChunk);
    }
    size_ = n;
  }

 private:
  void reserve(std::size_t n) {
    while (chunks_.size() * kChunk < n) chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kChunk));
  }
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace tobrin::devsim::services
