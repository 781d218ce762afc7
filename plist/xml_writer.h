// The three XML writers behind write_xml (plist/forms.h) and the buffer they
// share. Internal to the plist library; tests use it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace tobrin::plist::detail {

// A 4096-byte write buffer over a Writer. The first write error of the
// destination is kept and every later write is dropped; flush() reports it.
// Whole buffer loads reach the destination as they fill.
class XmlBuffer {
 public:
  static constexpr std::size_t kSize = 4096;
  explicit XmlBuffer(Writer& out) : out_(out) {}

  void put(std::string_view s) {
    if (s.size() <= kSize - n_) {
      std::memcpy(buf_ + n_, s.data(), s.size());
      n_ += s.size();
      return;
    }
    put_slow(s);
  }
  void put(char c) {
    if (n_ == kSize) drain();
    buf_[n_++] = static_cast<std::uint8_t>(c);
  }
  // The kept write error, if any.
  const std::optional<Error>& error() const { return error_; }
  Result<void> flush();

 private:
  void put_slow(std::string_view s);
  void drain();

  Writer& out_;
  std::uint8_t buf_[kSize];
  std::size_t n_ = 0;
  std::optional<Error> error_;
};

// Escaping of the indent writer; writes to `out` and fails at once on a
// kept write error, invalid UTF-8 (with its byte offset) or a character
// outside the version's set. `version` is "1.0" or "1.1".
Result<void> escape_xml_text(XmlBuffer& out, std::string_view text, std::string_view version);

}  // namespace tobrin::plist::detail
