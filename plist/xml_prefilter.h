// The XML reader's input filter. It checks the XML declaration, presents
// every document to the tokenizer as XML 1.0 (enforcing the declared
// version's character rules itself), drops comments and "<!" declarations,
// and carries control characters and carriage returns of character data
// through as private-use escape pairs that unescape_controls() undoes.
//
// Escape pairs: control c (U+0000..U+001F except TAB and LF) travels as
// U+E000 U+E100+c; U+E000 itself as U+E000 U+E000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::plist::detail {

class XmlPrefilter {
 public:
  // Skips a UTF-8 byte-order mark and leading whitespace, then reads and
  // checks the declaration if there is one. An error is a declaration error.
  // `input` must outlive the filter.
  static Result<XmlPrefilter> open(ByteView input);

  bool has_declaration() const { return has_declaration_; }
  // "1.0" or "1.1"; "1.0" without a declaration.
  std::string_view version() const { return v11_ ? "1.1" : "1.0"; }

  // Fills up to `cap` bytes of filtered output. Returns 0 only when nothing
  // more can be produced; error() then tells why (kEndOfStream at the end).
  std::size_t read(std::uint8_t* buf, std::size_t cap);
  const std::optional<Error>& error() const { return error_; }

 private:
  enum class State { kText, kTag, kSingle, kDouble, kCdata, kPi };

  XmlPrefilter(ByteView input, std::size_t pos) : in_(input), pos_(pos) {}
  void scan_next();
  void copy_reference();
  void skip_comment();
  void skip_markup_declaration();
  bool consume_if(std::string_view s);
  void put_pair(char32_t second);
  void set_error(Error e);

  ByteView in_;
  std::size_t pos_;
  bool v11_ = false;
  bool has_declaration_ = false;
  std::string pending_declaration_;
  std::string out_;
  std::size_t out_pos_ = 0;
  State state_ = State::kText;
  std::optional<Error> error_;
};

// Undoes the escape pairs. Text without U+E000 comes back unchanged.
Result<std::string> unescape_controls(std::string_view text);
// True when `text` contains an escape marker.
inline bool has_escape_marker(std::string_view text) { return text.find("\xEE\x80\x80") != std::string_view::npos; }

}  // namespace tobrin::plist::detail
