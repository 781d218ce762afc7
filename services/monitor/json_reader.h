// A streaming JSON reader over a file: reads through a fixed buffer, so a
// file of any size is never held in memory whole; only the values asked for
// are built (numbers as their text), everything else can be skipped after
// its syntax was checked. Nesting deeper than kMaxJsonDepth is an error, so
// hostile input can neither exhaust the stack nor the memory of a tree.
// Errors name the byte offset: "json: offset 123: <what>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_util.h"
#include "base/result.h"
#include "services/monitor/json_value.h"

namespace tobrin::services::monitor {

inline constexpr int kMaxJsonDepth = 512;

class JsonReader {
 public:
  JsonReader(File& file, std::size_t buffer_size);

  // The next significant character, not consumed; an error at the end.
  Result<char> peek() {
    for (; pos_ < end_; ++pos_) {
      char c = buf_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
    }
    return peek_refill();
  }
  // Consumes `c`, or fails naming what was found.
  Result<void> expect(char c) {
    if (pos_ < end_ && buf_[pos_] == c) {
      ++pos_;
      return {};
    }
    return expect_slow(c);
  }
  // The next token's text for messages ("{", "[", "\"abc\"", "12", "null"),
  // at most 40 characters; nothing is consumed.
  Result<std::string> describe_next();

  Result<std::string> read_string();
  Result<JsonValue> read_value();
  Result<void> skip_value();

  // Iterates an object whose "{" was consumed: true with the next key (its
  // ":" consumed), false after the closing "}".
  Result<bool> next_member(bool& first, std::string& key);
  // Iterates an array whose "[" was consumed: true before the next element,
  // false after the closing "]".
  Result<bool> next_element(bool& first);

  std::uint64_t offset() const { return consumed_ + pos_; }
  Error error(std::string_view what) const;

 private:
  Result<char> peek_refill();
  Result<void> expect_slow(char c);
  Result<bool> fill();
  // At least `n` bytes from pos_ in the buffer; false when the file ends first.
  Result<bool> ensure(std::size_t n);
  Result<int> get();  // the next byte, -1 at the end
  Result<void> read_string_into(std::string* out);
  Result<void> read_number_into(std::string* out);
  Result<void> read_literal(std::string_view word);
  // True before the next item of an object or array, false after `close`.
  Result<bool> next_item(bool& first, char close);
  Result<JsonValue> read_value_at(int depth);
  Result<void> skip_value_at(int depth);

  File& file_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;
  bool eof_ = false;
};

// A number's text as a process id: a non-negative base-10 integer that fits
// 64 signed bits (no fraction, no exponent); none otherwise.
std::optional<std::uint64_t> pid_from_number_text(std::string_view text);

}  // namespace tobrin::services::monitor
