// OpenStep and GNUStep text reader. The whole input is held as text and read
// by byte position; every failure is final (MalformedPlistError "text").
#include <string>
#include <vector>

#include "plist/errors.h"
#include "base/base64.h"
#include "plist/forms.h"
#include "plist/text_charset.h"
#include "plist/text_reader.h"
#include "plist/text_scalars.h"

namespace tobrin::plist {
namespace detail {
namespace {

// Lies beyond every Unicode code point, so no decoded character can equal it.
// TextCharSet::contains() is false for it, so loops that stop on a set must test for it
// separately.
constexpr char32_t kEnd = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

Error text_error(std::string message) { return Error(std::move(message), ErrorKind::kMalformed); }

// Names a character in an error message. Space and control characters take the numeric form so
// they stay visible: a tab gives U+0009.
std::string char_text(char32_t c) {
  if (c >= 0x21 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "U+";
  for (int i = 3; i >= 0; --i) s += kHex[(c >> (4 * i)) & 15];
  return s;
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Recursive descent over one string: document() calls value(), which picks a reader by the first
// character, and dictionary() and array() call value() again. All of them share pos_, and each
// leaves it just past what it consumed. A failure is passed straight up, so the position is not
// restored for another attempt. Use an instance for one document() call, and ask format()
// afterwards.
class TextReader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}

  // A string followed by more data may be the first key of a dictionary without braces, so the
  // text is read again from the start. For "a = 1;" the first pass gives "a" and stops at "="; the
  // second gives {a = 1}. A lone "a" stays a string.
  Result<Value> document() {
    Value first = TRY(value(0));
    TRY(skip());
    if (pos_ >= text_.size()) return first;
    if (!first.is<String>()) return fail(at("unexpected data after the value"));
    pos_ = 0;
    return dictionary(true, 0);
  }

  Format format() const { return format_; }

 private:
  // ---- characters -------------------------------------------------------

  char32_t read() {
    if (pos_ >= text_.size()) {
      // Makes unread() after the end a no-op.
      width_ = 0;
      return kEnd;
    }
    char32_t c;
    int w = decode_utf8(text_, pos_, c);
    if (w == 0) {
      // A malformed byte counts as one character of width 1, so reading still advances. The text
      // itself is unchanged, and strings copied from it keep the original byte.
      c = kReplacement;
      w = 1;
    }
    width_ = static_cast<std::size_t>(w);
    pos_ += width_;
    return c;
  }
  // Undoes the latest read() and no more. It is valid only while pos_ has not been moved by other
  // means, since width_ describes that one character.
  void unread() { pos_ -= width_; }

  Error at(std::string message) const {
    std::size_t line = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return text_error(std::move(message) + " at line " + std::to_string(line) + ", column " +
                      std::to_string(pos_ - line_start));
  }

  // Loops because whitespace and comments may alternate. A "//" comment stops before its line end,
  // which the next round takes as whitespace.
  Result<void> skip() {
    for (;;) {
      while (pos_ < text_.size() && kTextWhitespaceSet.contains_byte(static_cast<std::uint8_t>(text_[pos_]))) ++pos_;
      std::string_view rest = std::string_view(text_).substr(pos_);
      if (rest.starts_with("//")) {
        while (pos_ < text_.size() && !kTextLineEndSet.contains_byte(static_cast<std::uint8_t>(text_[pos_]))) ++pos_;
        continue;
      }
      if (rest.starts_with("/*")) {
        std::size_t close = rest.find("*/", 2);
        if (close == std::string_view::npos) return fail(at("unterminated comment"));
        pos_ += close + 2;
        continue;
      }
      return {};
    }
  }

  // Bounds the recursion, so it must run before each descent into a bracketed value. The outermost
  // bracket has depth 0, so exactly kMaxNestingDepth levels are accepted.
  Result<void> enter(int depth) {
    if (depth >= kMaxNestingDepth) {
      return fail(at("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels"));
    }
    return {};
  }

  // ---- values -----------------------------------------------------------

  Result<Value> value(int depth) {
    TRY(skip());
    char32_t c = read();
    switch (c) {
      // Makes an empty or comment-only document an empty dictionary. Inside a container a missing
      // value still fails, because the caller then finds no ";" or ")".
      case kEnd: return Value(Dictionary{});
      case '"': return make_string(TRY(quoted_string()));
      case '{': TRY(enter(depth)); return dictionary(false, depth + 1);
      case '(': TRY(enter(depth)); return array(depth + 1);
      case '<': {
        char32_t d = read();
        if (d == '*') {
          format_ = Format::kGnuStep;
          return typed_value();
        }
        if (d == '[') {
          format_ = Format::kGnuStep;
          return base64_data();
        }
        // Gives back the first digit, or the ">" of an empty "<>", for hex_data() to read.
        if (d != kEnd) unread();
        return hex_data();
      }
      default: unread(); return make_string(TRY(bare_string()));
    }
  }

  // Takes raw bytes up to the first character of kGnustepQuoteSet. "/" is not in that set, so
  // "a//b" is one string; comments are recognised only where skip() runs, between tokens.
  Result<std::string> bare_string() {
    std::size_t start = pos_;
    for (;;) {
      char32_t c = read();
      if (c == kEnd) break;
      if (kGnustepQuoteSet.contains(c)) {
        unread();
        break;
      }
    }
    // An unquoted string cannot be empty, so a stray delimiter such as "=" is reported here.
    if (pos_ == start) {
      char32_t c = read();
      unread();
      return fail(at(c == kEnd ? "unexpected end of input" : "unexpected character " + char_text(c)));
    }
    return text_.substr(start, pos_ - start);
  }

  // After the opening quotation mark.
  Result<std::string> quoted_string() {
    std::string out;
    for (;;) {
      // A byte search is enough, because neither of these ASCII characters can occur inside a
      // multi-byte UTF-8 sequence.
      std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string::npos) {
        pos_ = text_.size();
        return fail(at("unterminated quoted string"));
      }
      out.append(text_, pos_, stop - pos_);
      pos_ = stop + 1;
      if (text_[stop] == '"') return out;
      TRY(escape(out));
    }
  }

  // After a backslash.
  Result<void> escape(std::string& out) {
    char32_t c = read();
    switch (c) {
      case kEnd: return fail(at("unterminated quoted string"));
      case 'a': out += '\a'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'v': out += '\v'; return {};
      case 'U': append_utf8(out, unicode_escape()); return {};
      default: break;
    }
    if (c >= '0' && c <= '7') {
      char32_t v = c - '0';
      // Takes at most two more octal digits: "\101" gives 1, 8, 65, which is "A", and in "\1012"
      // the last "2" is ordinary text. The result is a code point, not a raw byte.
      for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
        v = v * 8 + static_cast<char32_t>(text_[pos_++] - '0');
      }
      append_utf8(out, v);
      return {};
    }
    // Quotation mark, backslash and any other character stand for themselves.
    unread();
    // Reads the character again to copy its source bytes instead of encoding the decoded value,
    // which would turn a malformed byte into U+FFFD.
    std::size_t start = pos_;
    read();
    out.append(text_, start, pos_ - start);
    return {};
  }

  char32_t hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4 && pos_ < text_.size(); ++i) {
      int h = hex_value(static_cast<unsigned char>(text_[pos_]));
      if (h < 0) break;
      v = v * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return v;
  }

  // After "\U": up to four hex digits; a high surrogate directly followed by
  // an escaped low surrogate joins into one character.
  char32_t unicode_escape() {
    char32_t v = hex4();
    if (v >= 0xD800 && v <= 0xDBFF && std::string_view(text_).substr(pos_).starts_with("\\U")) {
      std::size_t save = pos_;
      pos_ += 2;
      char32_t low = hex4();
      // For "\UD83D\UDE00" this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      // The second escape is no low surrogate, so it is left to be read by itself: "\UD83D\U0041"
      // gives U+FFFD and then "A".
      pos_ = save;
    }
    if (v >= 0xD800 && v <= 0xDFFF) return kReplacement;
    return v;
  }

  // The caller has consumed any opening brace. With `braceless`, the end of input closes the
  // dictionary instead of being an error.
  Result<Value> dictionary(bool braceless, int depth) {
    Dictionary d;
    for (;;) {
      TRY(skip());
      char32_t c = read();
      if (c == '}') break;
      if (c == kEnd) {
        if (braceless) break;
        return fail(at("unterminated dictionary"));
      }
      std::string key;
      if (c == '"') {
        key = TRY(quoted_string());
      } else {
        unread();
        key = TRY(bare_string());
      }
      TRY(skip());
      c = read();
      if (c == ';') {
        // A key without a value stands for itself: "{a;}" maps "a" to "a". The copy must be made
        // before the key is moved away.
        std::string copy = key;
        d.add(std::move(key), make_string(std::move(copy)));
        continue;
      }
      if (c != '=') {
        if (c != kEnd) unread();
        return fail(at(c == kEnd ? "unexpected end of input after a key" : "expected \"=\" or \";\" after a key"));
      }
      Value v = TRY(value(depth));
      TRY(skip());
      c = read();
      if (c != ';') {
        if (c != kEnd) unread();
        return fail(at("expected \";\" after a dictionary value"));
      }
      d.add(std::move(key), std::move(v));
    }
    // Entries are added as they come, so repeated keys are settled here, once all are known and
    // before the UID check looks at the dictionary.
    merge_duplicate_keys(d);
    Value v(std::move(d));
    // The flag reflects the form detected up to this point; a GNUStep marker later in the text
    // does not affect this dictionary.
    dictionary_as_uid(v, format_ == Format::kOpenStep);
    return v;
  }

  Result<Value> array(int depth) {
    Array a;
    for (;;) {
      TRY(skip());
      char32_t c = read();
      if (c == kEnd) return fail(at("unterminated array"));
      if (c == ')') break;
      // Commas are skipped wherever they stand, so the trailing comma that write_text() puts in
      // GNUStep arrays adds no item.
      if (c == ',') continue;
      unread();
      Value v = TRY(value(depth));
      if (const String* s = v.get_if<String>(); s != nullptr && s->value.empty()) continue;
      a.items.push_back(std::move(v));
    }
    return Value(std::move(a));
  }

  // After "<*".
  Result<Value> typed_value() {
    char32_t type = read();
    if (type == kEnd || type == '>') return fail(at("missing type of a typed value"));
    if (type != 'I' && type != 'R' && type != 'B' && type != 'D') {
      return fail(at("unknown type " + char_text(type) + " of a typed value"));
    }
    // The content may be quoted: for <*I"5"> this skips the first quotation mark and the second is
    // cut from the content below, leaving 5.
    if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;
    std::size_t close = text_.find('>', pos_);
    if (close == std::string::npos) {
      pos_ = text_.size();
      return fail(at("unterminated typed value"));
    }
    if (close == pos_) return fail(at("empty typed value"));
    std::string_view content = std::string_view(text_).substr(pos_, close - pos_);
    pos_ = close + 1;
    if (content.ends_with('"')) content.remove_suffix(1);
    switch (type) {
      case 'I': return Value(TRY(parse_text_integer(content)));
      case 'R': return Value(Real{true, TRY(parse_text_real(content))});
      case 'B': return make_bool(!content.empty() && content[0] == 'Y');
      // Only "D" can arrive here, since other types were refused above.
      default: {
        auto d = parse_text_date(content);
        if (!d) return fail(at(d.error().text()));
        return Value(*d);
      }
    }
  }

  // After "<[".
  Result<Value> base64_data() {
    std::size_t close = text_.find(']', pos_);
    if (close == std::string::npos) {
      pos_ = text_.size();
      return fail(at("unterminated base64 data"));
    }
    // Line breaks and other characters outside the base64 set are dropped before decoding: "AQ ID"
    // becomes "AQID", the bytes 1, 2, 3.
    std::string kept;
    for (std::size_t i = pos_; i < close; ++i) {
      if (kBase64TextSet.contains_byte(static_cast<std::uint8_t>(text_[i]))) kept += text_[i];
    }
    pos_ = close + 1;
    if (pos_ >= text_.size() || text_[pos_] != '>') return fail(at("expected \">\" after base64 data"));
    ++pos_;
    auto bytes = base64_decode(kept);
    if (!bytes) return fail(at(bytes.error().text()));
    return make_data(std::move(*bytes));
  }

  // After "<".
  Result<Value> hex_data() {
    Bytes out;
    // First digit of a byte still waiting for its second, or -1 for none. Whitespace leaves it
    // alone, so a byte may be split: "a 1" gives 0xA1.
    int high = -1;
    for (;;) {
      char32_t c = read();
      if (c == kEnd) return fail(at("unterminated data"));
      if (c == '>') {
        if (high >= 0) return fail(at("odd number of hexadecimal digits in data"));
        return make_data(std::move(out));
      }
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 0x2028 || c == 0x2029) continue;
      int h = hex_value(c);
      if (h < 0) {
        unread();
        return fail(at("unexpected character " + char_text(c) + " in data"));
      }
      if (high < 0) {
        high = h;
      } else {
        out.push_back(static_cast<std::uint8_t>(high << 4 | h));
        high = -1;
      }
    }
  }

  std::string text_;
  std::size_t pos_ = 0;
  std::size_t width_ = 0;
  // Changes to GNUStep at the first "<*" or "<[" and never back. Text with neither is reported as
  // OpenStep.
  Format format_ = Format::kOpenStep;
};

void append_utf16_unit_text(std::string& out, ByteView b, bool big_endian) {
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? static_cast<char32_t>(b[i] << 8 | b[i + 1]) : static_cast<char32_t>(b[i + 1] << 8 | b[i]);
  };
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    // The bounds test ensures that a whole second unit exists. A surrogate without its partner
    // becomes U+FFFD, and the unit after it is decoded separately.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
}

}  // namespace

Result<std::string> decode_utf16_text(ByteView bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return fail(text_error("odd number of bytes in UTF-16 text"));
  std::string out;
  // A first estimate, not a limit: U+20AC takes two bytes in UTF-16 but three in UTF-8.
  out.reserve(bytes.size());
  append_utf16_unit_text(out, bytes, big_endian);
  return out;
}

// Without a byte order mark, a zero in just one of the first two bytes reveals UTF-16: 00 61 is
// big-endian "a", 61 00 little-endian. Marks are removed. Other input passes through without a
// UTF-8 check; TextReader::read() copes with malformed bytes.
Result<std::string> decode_text_input(ByteView b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(as_chars(b.subspan(3)));
  if (b.size() >= 2) {
    if (b[0] == 0xFE && b[1] == 0xFF) return decode_utf16_text(b.subspan(2), true);
    if (b[0] == 0x00 && b[1] != 0x00) return decode_utf16_text(b, true);
    if (b[0] == 0xFF && b[1] == 0xFE) return decode_utf16_text(b.subspan(2), false);
    if (b[0] != 0x00 && b[1] == 0x00) return decode_utf16_text(b, false);
  }
  return std::string(as_chars(b));
}

}  // namespace detail

Result<TextDocument> read_text(ByteView data) {
  auto text = detail::decode_text_input(data);
  if (!text) return fail(malformed_error("text", std::move(text.error())));
  detail::TextReader reader(std::move(*text));
  auto root = reader.document();
  if (!root) return fail(malformed_error("text", std::move(root.error())));
  TextDocument doc;
  doc.root = std::move(*root);
  // Must follow document(), which detects the form while it parses.
  doc.format = reader.format();
  return doc;
}

}  // namespace tobrin::plist
