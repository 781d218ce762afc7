// The one Zstandard decoder of the WeChat readers, made once at start-up
// with the dictionaries of a folder beside the executable. Decodings run one
// at a time (callers wait their turn); a decoded value is capped, so a small
// hostile frame cannot take more memory than the cap.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace tobrin::unback::wechat {

inline constexpr std::size_t kMaxDecodedValue = 64u << 20;

class ZstdDecoder {
 public:
  // Every non-empty file directly in `dictionary_dir` (name order) is a
  // dictionary; when any of them is not a valid one, none is used.
  static std::unique_ptr<ZstdDecoder> create(const std::string& dictionary_dir,
                                             std::size_t max_output = kMaxDecodedValue);
  ~ZstdDecoder();

  // Every frame of the value, each with the dictionary its header names;
  // nullopt on any error, a missing dictionary or output past the cap.
  std::optional<Bytes> decode(ByteView value) const;
  std::size_t dictionary_count() const;

 private:
  struct Impl;
  explicit ZstdDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The folder beside the running executable that holds the dictionaries.
std::string default_dictionary_dir();
// The process's decoder over default_dictionary_dir(), made on first use.
const ZstdDecoder& shared_zstd_decoder();

struct ZstdDecoded {
  Bytes bytes;       // the decoded value, or the input as it came
  bool compressed;   // begins with the frame magic number
  bool ok;           // false: compressed but not decodable (bytes = input)
};
// On the shared decoder.
ZstdDecoded zstd_decode_all(ByteView value);

}  // namespace tobrin::unback::wechat
