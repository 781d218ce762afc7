// A strict, non-validating XML 1.0 pull tokenizer over the prefilter's output.
// It knows the five predefined entities and numeric references only, checks
// names, attribute syntax, tag matching and the XML 1.0 character set, and
// fails on every well-formedness violation it can see token by token.
// Comments and "<!" declarations never reach it (the prefilter drops them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "plist/xml_prefilter.h"

namespace tobrin::plist::detail {

class XmlTokenizer {
 public:
  enum class Kind { kStart, kEnd, kText, kOther };

  // `in` must outlive the tokenizer.
  explicit XmlTokenizer(XmlPrefilter& in) : in_(in) {}

  // The next token. A self-closing tag yields kStart, then kEnd. The end of
  // input is an error, as is every error the prefilter reports (unchanged).
  Result<Kind> next();
  // Local name (after a namespace prefix) of the last kStart or kEnd.
  std::string_view local_name() const;
  // Character data of the last kText (references resolved, CDATA included).
  const std::string& text() const { return text_; }
  // The same buffer, for a caller that takes its content by swapping.
  std::string& text_buffer() { return text_; }
  // False when the last kText holds no U+E000 (so no escape pair).
  bool text_has_marker() const { return text_marker_; }

 private:
  int peek() {
    if (pos_ == end_ && !fill(1)) return -1;
    return buf_[pos_];
  }
  int get() {
    int c = peek();
    if (c >= 0) {
      ++pos_;
      if (c == '\n') ++line_;
    }
    return c;
  }
  bool fill(std::size_t need);
  bool starts_with(std::string_view s);
  Error syntax(std::string_view what) const;
  Error end_error() const;
  // Reads one character and checks it against the XML 1.0 set.
  Result<char32_t> get_char();
  Result<void> name(std::string& out);
  Result<void> skip_space_required();
  void skip_space();
  Result<void> reference(std::string& out);
  // Appends the next character to the text, line ends normalised.
  Result<void> take_text_char();
  Result<Kind> char_data();
  Result<Kind> cdata();
  Result<Kind> end_tag();
  Result<Kind> processing_instruction(bool first);
  Result<Kind> start_tag();
  Result<void> attribute_value();

  XmlPrefilter& in_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(8192);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_start_ = true;
  bool input_done_ = false;
  long line_ = 1;
  std::vector<std::string> open_;  // names of open elements
  std::string name_;
  std::string text_;
  bool text_marker_ = false;
  std::string scratch_;
  std::unordered_set<std::string> attr_names_;  // of the tag being read
  bool pending_end_ = false;
};

}  // namespace tobrin::plist::detail
