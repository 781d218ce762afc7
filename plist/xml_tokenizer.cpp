/*
 * Splits an XML byte stream into start, end, text and other tokens, one per call to next(),
 * rejecting malformed markup on the way. fill() keeps the unread bytes of buf_ between pos_ and
 * end_, and the parsing functions look ahead there before advancing pos_. A token's first bytes
 * choose its handler, which leaves the result in name_ or text_ until a later token overwrites it.
 * open_ carries the names of unclosed elements from call to call, so end tags can be matched.
 * Failures come back as Result values built by syntax() or end_error().
 */
#include "plist/xml_tokenizer.h"

#include <algorithm>
#include <array>

#include "plist/text_scalars.h"

namespace tobrin::plist::detail {
namespace {

bool is_xml_char(char32_t c) { return in_xml_charset(c, false); }

// The ranges skip 0xD7 and 0xF7, the multiplication and division signs.
bool is_name_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  if (is_name_start(c)) return true;
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Takes an int so that the negative value peek() gives at end of input simply tests false.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::array<bool, 256> make_plain_text_bytes() {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    // Newline is plain because char_data() counts it in bulk. CR, ']' and bytes from 0x80 up are
    // left out, since they need line-end folding, the "]]>" check or UTF-8 decoding.
    t[static_cast<std::size_t>(b)] = (b >= 0x20 && b < 0x80 && b != '<' && b != '&' && b != ']') || b == '\t' || b == '\n';
  }
  return t;
}
constexpr std::array<bool, 256> kPlainTextByte = make_plain_text_bytes();
bool plain_text_byte(std::uint8_t b) { return kPlainTextByte[b]; }

}  // namespace

// Makes at least need bytes readable at pos_, or returns false if input ends first. need must not
// exceed the size of buf_. Unread bytes may move to the front, so an index taken before the call
// can be stale after it.
bool XmlTokenizer::fill(std::size_t need) {
  if (end_ - pos_ >= need) return true;
  if (pos_ > 0) {
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
              buf_.begin());
    end_ -= pos_;
    pos_ = 0;
  }
  while (!input_done_ && end_ < need) {
    std::size_t n = in_.read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) input_done_ = true;
    end_ += n;
  }
  return end_ - pos_ >= need;
}

// Consumes nothing. Input too short for s gives false, not an error, so the caller meets the end
// on its next read.
bool XmlTokenizer::starts_with(std::string_view s) {
  fill(s.size());
  if (end_ - pos_ < s.size()) return false;
  return std::equal(s.begin(), s.end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

Error XmlTokenizer::syntax(std::string_view what) const {
  return Error("XML syntax error on line " + std::to_string(line_) + ": " + std::string(what), ErrorKind::kMalformed);
}

Error XmlTokenizer::end_error() const {
  // A real read failure takes precedence over the report of truncated XML.
  if (in_.error() && in_.error()->kind() != ErrorKind::kEndOfStream) return *in_.error();
  return Error("XML syntax error on line " + std::to_string(line_) + ": unexpected end of input",
               ErrorKind::kUnexpectedEnd);
}

// Strips up to the first colon: "a:b" gives "b", while ":b" and "a:" stay whole. The view points
// into name_ and lasts only until that changes.
std::string_view XmlTokenizer::local_name() const {
  std::string_view n = name_;
  std::size_t colon = n.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < n.size()) n.remove_prefix(colon + 1);
  return n;
}

Result<char32_t> XmlTokenizer::get_char() {
  int b = peek();
  if (b < 0) return fail(end_error());
  if (b < 0x80) {
    if (b < 0x20 && !is_space(b)) return fail(syntax("illegal character code " + std::to_string(b)));
    get();
    return static_cast<char32_t>(b);
  }
  // Up to four bytes may form one character. Near the end fewer are available, and the decoder is
  // given the actual count.
  fill(4);
  char32_t c;
  int w = decode_utf8(buf_.data() + pos_, end_ - pos_, c);
  if (w == 0) return fail(syntax("invalid UTF-8"));
  if (!is_xml_char(c)) return fail(syntax("illegal character code " + std::to_string(c)));
  pos_ += static_cast<std::size_t>(w);
  return c;
}

Result<void> XmlTokenizer::name(std::string& out) {
  out.clear();
  bool first = true;
  for (;;) {
    // ASCII runs straight from the buffer.
    std::size_t i = pos_;
    while (i < end_ && buf_[i] < 0x80 && (first ? is_name_start(buf_[i]) : is_name_char(buf_[i]))) {
      ++i;
      first = false;
    }
    out.append(reinterpret_cast<const char*>(buf_.data() + pos_), i - pos_);
    pos_ = i;
    // A name cut off by end of input still succeeds once it has a character; the caller finds the
    // end when it looks for the next delimiter.
    if (pos_ == end_ && !fill(1)) {
      if (first) return fail(end_error());
      return {};
    }
    if (buf_[pos_] < 0x80) {
      if (first ? !is_name_start(buf_[pos_]) : !is_name_char(buf_[pos_])) {
        if (first) return fail(syntax("expected a name"));
        return {};
      }
      continue;
    }
    fill(4);
    char32_t c;
    int w = decode_utf8(buf_.data() + pos_, end_ - pos_, c);
    if (w == 0) return fail(syntax("invalid UTF-8"));
    if (first ? !is_name_start(c) : !is_name_char(c)) {
      if (first) return fail(syntax("expected a name"));
      return {};
    }
    out.append(reinterpret_cast<const char*>(buf_.data() + pos_), static_cast<std::size_t>(w));
    pos_ += static_cast<std::size_t>(w);
    first = false;
  }
}

void XmlTokenizer::skip_space() {
  while (is_space(peek())) get();
}

Result<void> XmlTokenizer::skip_space_required() {
  if (!is_space(peek())) {
    if (peek() < 0) return fail(end_error());
    return fail(syntax("expected whitespace"));
  }
  skip_space();
  return {};
}

Result<void> XmlTokenizer::reference(std::string& out) {
  get();  // '&'
  if (peek() == '#') {
    get();
    int base = 10;
    if (peek() == 'x') {
      get();
      base = 16;
    }
    std::uint32_t v = 0;
    int digits = 0;
    for (;;) {
      int b = peek();
      int d = -1;
      if (b >= '0' && b <= '9') d = b - '0';
      if (base == 16 && b >= 'a' && b <= 'f') d = b - 'a' + 10;
      if (base == 16 && b >= 'A' && b <= 'F') d = b - 'A' + 10;
      if (d < 0) break;
      get();
      ++digits;
      // Clamping keeps long digit runs from wrapping round to a legal character. Even 0x7FFFFFF *
      // 16 + 15 = 0x7FFFFFFF fits 32 bits, and the clamp lies above 0x10FFFF, the last Unicode
      // code point. For "&#x41;", 4 becomes 4 * 16 + 1 = 65, "A".
      v = std::min<std::uint32_t>(v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d), 0x7FFFFFF);
    }
    if (peek() < 0) return fail(end_error());
    if (digits == 0 || get() != ';') return fail(syntax("malformed character reference"));
    if (!is_xml_char(v)) return fail(syntax("illegal character code " + std::to_string(v)));
    // Attribute values pass through here too, so the flag describes text only after char_data() or
    // cdata() has reset it.
    if (v == 0xE000) text_marker_ = true;
    append_utf8(out, v);
    return {};
  }
  // Uses scratch_ because name_ must survive: start_tag() pushes it onto open_ after the
  // attributes, which may contain references.
  TRY(name(scratch_));
  if (peek() < 0) return fail(end_error());
  if (get() != ';') return fail(syntax("malformed entity reference"));
  if (scratch_ == "lt") {
    out += '<';
  } else if (scratch_ == "gt") {
    out += '>';
  } else if (scratch_ == "amp") {
    out += '&';
  } else if (scratch_ == "apos") {
    out += '\'';
  } else if (scratch_ == "quot") {
    out += '"';
  } else {
    return fail(syntax("invalid entity &" + scratch_ + ";"));
  }
  return {};
}

Result<XmlTokenizer::Kind> XmlTokenizer::char_data() {
  text_.clear();
  text_marker_ = false;
  for (;;) {
    // Text collected before the end is returned as a token; the following next() reports the end
    // or the read failure.
    if (pos_ == end_ && !fill(1)) return Kind::kText;
    std::size_t run = pos_;
    while (run < end_ && plain_text_byte(buf_[run])) ++run;
    if (run > pos_) {
      // This run bypasses get(), so its newlines are counted here to keep error positions right.
      line_ += std::count(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.begin() + static_cast<std::ptrdiff_t>(run),
                          std::uint8_t{'\n'});
      text_.append(reinterpret_cast<const char*>(buf_.data() + pos_), run - pos_);
      pos_ = run;
      continue;
    }
    int b = peek();
    if (b == '<') return Kind::kText;
    if (b == '&') {
      TRY(reference(text_));
      continue;
    }
    if (b == ']' && starts_with("]]>")) return fail(syntax("\"]]>\" in character data"));
    TRY(take_text_char());
  }
}

// Line ends read as one "\n" in text, whether CR LF or a lone CR.
Result<void> XmlTokenizer::take_text_char() {
  // Folding applies to literal characters only: CR LF CR becomes two newlines, whereas "&#13;"
  // goes through reference() and stays a CR.
  char32_t c = TRY(get_char());
  if (c == '\r') {
    if (peek() == '\n') get();
    c = '\n';
  }
  if (c == 0xE000) text_marker_ = true;
  append_utf8(text_, c);
  return {};
}

Result<XmlTokenizer::Kind> XmlTokenizer::cdata() {
  // next() has already matched these nine bytes, so they are in the buffer and can be skipped
  // directly.
  pos_ += 9;  // "<![CDATA["
  text_.clear();
  text_marker_ = false;
  for (;;) {
    // Tested before every character, so "]]]>" yields one "]" and then closes. An empty section
    // returns empty text.
    if (starts_with("]]>")) {
      pos_ += 3;
      return Kind::kText;
    }
    TRY(take_text_char());
  }
}

Result<XmlTokenizer::Kind> XmlTokenizer::end_tag() {
  pos_ += 2;  // "</"
  TRY(name(name_));
  skip_space();
  int b = get();
  if (b < 0) return fail(end_error());
  if (b != '>') return fail(syntax("invalid character in end tag"));
  if (open_.empty()) return fail(syntax("unexpected end tag </" + name_ + ">"));
  // Compares full names, prefix included; local_name() plays no part in matching.
  if (open_.back() != name_) return fail(syntax("element <" + open_.back() + "> closed by </" + name_ + ">"));
  open_.pop_back();
  return Kind::kEnd;
}

Result<XmlTokenizer::Kind> XmlTokenizer::processing_instruction(bool first) {
  pos_ += 2;  // "<?"
  TRY(name(scratch_));
  // Setting bit 32 folds ASCII case, so "XML" and "Xml" count as reserved too. Only lowercase
  // "xml" as the very first token passes; even a leading space makes text the first token.
  bool reserved = scratch_.size() == 3 && (scratch_[0] | 32) == 'x' && (scratch_[1] | 32) == 'm' &&
                  (scratch_[2] | 32) == 'l';
  if (reserved && !(first && scratch_ == "xml")) return fail(syntax("reserved processing instruction target"));
  if (!starts_with("?>")) TRY(skip_space_required());
  for (;;) {
    if (starts_with("?>")) {
      pos_ += 2;
      return Kind::kOther;
    }
    TRY(get_char());
  }
}

// Checks the value and discards it; references inside are still validated.
Result<void> XmlTokenizer::attribute_value() {
  int quote = get();
  if (quote < 0) return fail(end_error());
  if (quote != '"' && quote != '\'') return fail(syntax("unquoted attribute value"));
  for (;;) {
    int b = peek();
    if (b < 0) return fail(end_error());
    if (b == quote) {
      get();
      return {};
    }
    if (b == '<') return fail(syntax("\"<\" in attribute value"));
    if (b == '&') {
      std::string ignored;
      TRY(reference(ignored));
      continue;
    }
    TRY(get_char());
  }
}

Result<XmlTokenizer::Kind> XmlTokenizer::start_tag() {
  ++pos_;  // '<'
  TRY(name(name_));
  if (!attr_names_.empty()) attr_names_.clear();
  for (;;) {
    // Must be read before skip_space() consumes the evidence. It rejects input such as a="1"b="2".
    bool spaced = is_space(peek());
    skip_space();
    int b = peek();
    if (b < 0) return fail(end_error());
    if (b == '>' || b == '/') {
      get();
      if (b == '/' && get() != '>') {
        if (peek() < 0) return fail(end_error());
        return fail(syntax("expected \">\" after \"/\""));
      }
      // Self-closing elements are pushed too. For "<a/>" this call returns kStart, and
      // pending_end_ makes the next one pop "a" and return kEnd.
      open_.push_back(name_);
      pending_end_ = b == '/';
      return Kind::kStart;
    }
    if (!spaced) return fail(syntax("expected whitespace before an attribute"));
    std::string attr;
    TRY(name(attr));
    // Names are compared as written, so "a:x" and "b:x" do not clash.
    if (!attr_names_.insert(attr).second) return fail(syntax("attribute \"" + attr + "\" repeated"));
    skip_space();
    b = get();
    if (b < 0) return fail(end_error());
    if (b != '=') return fail(syntax("expected \"=\" after an attribute name"));
    skip_space();
    TRY(attribute_value());
  }
}

Result<XmlTokenizer::Kind> XmlTokenizer::next() {
  // Comes before any input is examined, so the owed end token is delivered even when "/>" was the
  // last input.
  if (pending_end_) {
    pending_end_ = false;
    name_ = std::move(open_.back());
    open_.pop_back();
    return Kind::kEnd;
  }
  int b = peek();
  // End of input is reported as an error even when open_ is empty; there is no separate
  // end-of-document token.
  if (b < 0) return fail(end_error());
  const bool first = at_start_;
  at_start_ = false;
  if (b != '<') return char_data();
  if (!fill(2)) {
    ++pos_;
    return fail(end_error());
  }
  switch (buf_[pos_ + 1]) {
    case '/': return end_tag();
    case '?': return processing_instruction(first);
    case '!':
      if (starts_with("<![CDATA[")) return cdata();
      // Comments and DOCTYPE declarations end up here as well and are refused.
      return fail(syntax("unexpected markup declaration"));
    default: return start_tag();
  }
}

}  // namespace tobrin::plist::detail
