/*
 * Turns raw XML bytes into a stream that can be tokenized as version 1.0. open() moves the cursor
 * past the leading bytes and the declaration and leaves a rewritten declaration pending. read()
 * sends out what waits in out_, copies simple bytes straight from the input by table, and calls
 * scan_next() for one item when look-ahead, checking or rewriting is needed. Both routes move the
 * same pos_ and state_, so their state changes must agree. The first error stays, and output
 * produced before it is still delivered. unescape_controls() runs later, on text that has already
 * been tokenized.
 */
#include "plist/xml_prefilter.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/strings.h"
#include "plist/text_scalars.h"

namespace tobrin::plist::detail {
namespace {

bool is_space(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

Error decl_error(std::string message) {
  return Error("XML declaration: " + std::move(message), ErrorKind::kMalformed);
}

// Controls that travel as escape pairs in character data.
bool escaped_control(char32_t c) { return c <= 0x1F && c != 0x9 && c != 0xA; }

// The declaration's pseudo-attributes, between "<?xml" and "?>".
class DeclScanner {
 public:
  explicit DeclScanner(std::string_view s) : s_(s) {}

  // The result tells whether anything was skipped; parse_declaration() uses it to demand
  // whitespace between pseudo-attributes.
  bool skip_space() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && is_space(static_cast<std::uint8_t>(s_[pos_]))) ++pos_;
    return pos_ != start;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // Takes ASCII letters and may return an empty name, which the caller refuses like any name it
  // does not know.
  std::string_view name() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && ((s_[pos_] >= 'a' && s_[pos_] <= 'z') || (s_[pos_] >= 'A' && s_[pos_] <= 'Z'))) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // Reads an equals sign and a quoted value, with optional whitespace around the sign. `offset`
  // receives the position of the first byte inside the quotation marks, counted from the start of
  // the scanned text: for ` version="1.1"` it is 10.
  Result<std::string_view> value(std::size_t& offset) {
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '=') return fail(decl_error("missing \"=\""));
    ++pos_;
    skip_space();
    if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return fail(decl_error("missing quotation mark"));
    // The value ends at the same character, so the other kind of quotation mark may stand inside
    // it.
    char mark = s_[pos_++];
    offset = pos_;
    for (std::size_t i = pos_; i < s_.size(); ++i) {
      if (static_cast<std::uint8_t>(s_[i]) >= 0x80) return fail(decl_error("non-ASCII byte in a value"));
      if (s_[i] == mark) {
        std::string_view v = s_.substr(pos_, i - pos_);
        pos_ = i + 1;
        return v;
      }
    }
    return fail(decl_error("unterminated value"));
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Returns the offset of the version value within `body` and whether it is 1.1.
Result<std::size_t> parse_declaration(std::string_view body, bool& v11) {
  DeclScanner sc(body);
  sc.skip_space();
  if (sc.name() != "version") return fail(decl_error("version must come first"));
  std::size_t version_offset = 0;
  std::string_view version = TRY(sc.value(version_offset));
  if (version != "1.0" && version != "1.1") {
    return fail(decl_error("unsupported version \"" + std::string(version) + "\""));
  }
  v11 = version == "1.1";
  bool seen_encoding = false, seen_standalone = false;
  for (;;) {
    // Kept until after the end test: whitespace before "?>" is optional, but
    // `version="1.0"encoding=` fails because more text follows without a gap.
    bool spaced = sc.skip_space();
    if (sc.at_end()) return version_offset;
    if (!spaced) return fail(decl_error("missing whitespace before a pseudo-attribute"));
    std::string_view name = sc.name();
    std::size_t ignored = 0;
    if (name == "encoding") {
      if (seen_encoding || seen_standalone) return fail(decl_error("encoding repeated or after standalone"));
      seen_encoding = true;
      std::string_view v = TRY(sc.value(ignored));
      if (!iequals(v, "utf-8")) return fail(decl_error("unsupported encoding \"" + std::string(v) + "\""));
    } else if (name == "standalone") {
      if (seen_standalone) return fail(decl_error("standalone repeated"));
      seen_standalone = true;
      std::string_view v = TRY(sc.value(ignored));
      if (v != "yes" && v != "no") return fail(decl_error("invalid standalone value \"" + std::string(v) + "\""));
    } else {
      return fail(decl_error("unknown pseudo-attribute \"" + std::string(name) + "\""));
    }
  }
}

}  // namespace

Result<XmlPrefilter> XmlPrefilter::open(ByteView input) {
  std::size_t pos = 0;
  if (input.size() >= 3 && input[0] == 0xEF && input[1] == 0xBB && input[2] == 0xBF) pos = 3;
  while (pos < input.size() && is_space(input[pos])) ++pos;
  XmlPrefilter f(input, pos);
  std::string_view rest = as_chars(input.subspan(pos));
  // Byte 5 must be whitespace, so "<?xml-stylesheet" stays in the input as an ordinary processing
  // instruction. The length test comes first because it guards that index.
  if (rest.size() >= 6 && rest.starts_with("<?xml") && is_space(static_cast<std::uint8_t>(rest[5]))) {
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      // Quotation marks play no part in this search: `version="1.0?>` ends at its "?>" and then
      // fails as an unterminated value.
      if (rest[i] == '>' && rest[i - 1] == '?') {
        end = i + 1;
        break;
      }
    }
    if (end == std::string_view::npos) return fail(decl_error("end of input before \"?>\""));
    std::string_view decl = rest.substr(0, end);
    // "<?" + "xml" ... "?>": the scanned range excludes the closing pair.
    std::string_view body = decl.substr(5, decl.size() - 7);  // at least "<?xml ?>"
    bool v11 = false;
    std::size_t offset = TRY(parse_declaration(body, v11));
    f.pending_declaration_.assign(decl);
    // `offset` counts from the body, which starts 5 bytes into the declaration. For `<?xml
    // version="1.1"?>` it is 10, so the three bytes at 15 are replaced and nothing else moves.
    if (v11) f.pending_declaration_.replace(5 + offset, 3, "1.0");
    f.v11_ = v11;
    f.has_declaration_ = true;
    // read() emits the declaration from the copy above, so the cursor has to skip the original.
    f.pos_ = pos + end;
  }
  return f;
}

void XmlPrefilter::set_error(Error e) {
  if (!error_) error_ = std::move(e);
}

namespace {

// What the fast path of read() does with an ASCII byte in each state:
// copy it, copy it and change state, or leave it to scan_next().
enum : std::uint8_t { kCopy = 0, kSlow = 1, kToText = 2, kToTag = 3, kToSingle = 4, kToDouble = 5 };
using ByteActions = std::array<std::array<std::uint8_t, 256>, 6>;

// Each row starts as "copy" for ASCII from the space up, TAB and LF, and as "slow" for the rest,
// so that CR, other controls and non-ASCII bytes reach the checks in scan_next(). The numeric
// value of State picks the row, so a new or moved state needs the same change here.
constexpr ByteActions make_actions() {
  ByteActions t{};
  for (auto& row : t) {
    for (int b = 0; b < 256; ++b) {
      bool plain = b < 0x80 && (b >= 0x20 || b == '\t' || b == '\n');
      row[static_cast<std::size_t>(b)] = plain ? kCopy : kSlow;
    }
  }
  auto set = [&](int state, char c, std::uint8_t a) { t[static_cast<std::size_t>(state)][static_cast<std::uint8_t>(c)] = a; };
  // Order of the states: text, tag, single, double, CDATA, PI.
  set(0, '&', kSlow);
  set(0, '<', kSlow);
  set(1, '"', kToDouble);
  set(1, '\'', kToSingle);
  set(1, '>', kToText);
  set(2, '\'', kToTag);
  set(2, '&', kSlow);
  set(3, '"', kToTag);
  set(3, '&', kSlow);
  set(4, ']', kSlow);
  set(5, '?', kSlow);
  return t;
}
constexpr ByteActions kActions = make_actions();

}  // namespace

std::size_t XmlPrefilter::read(std::uint8_t* buf, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap) {
    if (out_pos_ < out_.size()) {
      std::size_t k = std::min(cap - n, out_.size() - out_pos_);
      std::copy_n(reinterpret_cast<const std::uint8_t*>(out_.data()) + out_pos_, k, buf + n);
      out_pos_ += k;
      n += k;
      continue;
    }
    out_.clear();
    out_pos_ = 0;
    // Tested once the buffer has drained; otherwise output made just before a failure would be
    // lost.
    if (error_) break;
    if (!pending_declaration_.empty()) {
      // out_ is empty at this point, so the swap also clears the pending copy and the declaration
      // goes out once.
      out_.swap(pending_declaration_);
      continue;
    }
    // Bytes that need no look-ahead go straight through.
    while (n < cap && pos_ < in_.size()) {
      const auto& row = kActions[static_cast<std::size_t>(state_)];
      // Each byte copied here uses one byte of input and one of output, so the run ends at
      // whichever is exhausted first.
      const std::size_t limit = std::min(in_.size(), pos_ + (cap - n));
      std::size_t i = pos_;
      while (i < limit && row[in_[i]] == kCopy) ++i;
      std::copy(in_.data() + pos_, in_.data() + i, buf + n);
      n += i - pos_;
      pos_ = i;
      if (n == cap || pos_ == in_.size()) break;
      std::uint8_t b = in_[pos_];
      std::uint8_t a = row[b];
      if (a == kSlow) {
        // A start or end tag: everything but "<!" and "<?" opens a tag.
        if (state_ != State::kText || b != '<' || pos_ + 1 >= in_.size() || in_[pos_ + 1] == '!' ||
            in_[pos_ + 1] == '?') {
          break;
        }
        // The byte after "<" has just been looked at, so ordinary tags can stay on this path.
        a = kToTag;
      }
      buf[n++] = b;
      ++pos_;
      switch (a) {
        case kToText: state_ = State::kText; break;
        case kToTag: state_ = State::kTag; break;
        case kToSingle: state_ = State::kSingle; break;
        case kToDouble: state_ = State::kDouble; break;
        default: break;
      }
    }
    // A full buffer ends the call before the next item is scanned. With room left the loop goes
    // on, even after an item that yields nothing, such as a comment; a return of 0 there would
    // look like the end.
    if (n == cap) break;
    scan_next();
  }
  return n;
}

bool XmlPrefilter::consume_if(std::string_view s) {
  if (as_chars(in_.subspan(pos_)).starts_with(s)) {
    pos_ += s.size();
    return true;
  }
  return false;
}

void XmlPrefilter::put_pair(char32_t second) {
  append_utf8(out_, 0xE000);
  append_utf8(out_, second);
}

// Handles one character or construct at pos_. Each call consumes input or sets error_, which is
// what lets the loop in read() terminate.
void XmlPrefilter::scan_next() {
  if (pos_ >= in_.size()) {
    set_error(Error("end of XML input", ErrorKind::kEndOfStream));
    return;
  }
  char32_t c;
  int w = decode_utf8(in_.data() + pos_, in_.size() - pos_, c);
  if (w == 0) {
    set_error(Error("invalid UTF-8 in XML document", ErrorKind::kMalformed));
    return;
  }
  std::size_t start = pos_;
  pos_ += static_cast<std::size_t>(w);
  // Raw controls in text are accepted in both versions, so this must precede the character check
  // below, which would refuse U+0001 in version 1.0.
  if (state_ == State::kText && escaped_control(c) && c != 0xD) {
    put_pair(0xE100 + c);
    return;
  }
  if (!in_xml_charset(c, v11_)) {
    set_error(Error("character " + code_point_text(c) + " not allowed in XML " + std::string(version()),
                    ErrorKind::kMalformed));
    return;
  }
  if (c == 0xD) {
    if (state_ == State::kText) {
      // A following LF is then copied as it is, so CR LF in text survives as two characters.
      put_pair(0xE10D);
      return;
    }
    // Outside text, CR LF and a lone CR both become one LF. Version 1.1 also swallows a U+0085
    // right after the CR.
    if (!consume_if("\n") && v11_) consume_if("\xC2\x85");
    out_ += '\n';
    return;
  }
  auto copy = [&] { out_.append(reinterpret_cast<const char*>(in_.data() + start), static_cast<std::size_t>(w)); };
  switch (state_) {
    case State::kText:
      if (c == '&') {
        pos_ = start;
        copy_reference();
      } else if (c == 0xE000) {
        // A literal marker is doubled, or unescape_controls() would take it and the next character
        // for a pair.
        put_pair(0xE000);
      } else if (c == '<') {
        // The two longer openers are tried first, since the branch after them drops whatever else
        // begins with "<!".
        if (consume_if("!--")) {
          skip_comment();
        } else if (consume_if("![CDATA[")) {
          out_ += "<![CDATA[";
          state_ = State::kCdata;
        } else if (pos_ < in_.size() && in_[pos_] == '!') {
          skip_markup_declaration();
        } else if (pos_ < in_.size() && in_[pos_] == '?') {
          out_ += '<';
          state_ = State::kPi;
        } else {
          // read() takes ordinary tags itself, so what arrives here is a "<" that ends the input.
          out_ += '<';
          state_ = State::kTag;
        }
      } else {
        copy();
      }
      return;
    case State::kTag:
      // The tag row of kActions makes the same three state changes; the two have to stay in step.
      copy();
      if (c == '"') state_ = State::kDouble;
      if (c == '\'') state_ = State::kSingle;
      if (c == '>') state_ = State::kText;
      return;
    case State::kSingle:
    case State::kDouble:
      if (c == '&') {
        pos_ = start;
        copy_reference();
      } else if (c == 0xE000) {
        put_pair(0xE000);
      } else {
        copy();
        if ((c == '\'' && state_ == State::kSingle) || (c == '"' && state_ == State::kDouble)) state_ = State::kTag;
      }
      return;
    case State::kCdata:
      // On "]]]>" the first "]" is copied alone, and "]]>" is found one byte later.
      if (c == ']' && consume_if("]>")) {
        out_ += "]]>";
        state_ = State::kText;
      } else if (c == 0xE000) {
        put_pair(0xE000);
      } else {
        copy();
      }
      return;
    case State::kPi:
      if (c == '?' && consume_if(">")) {
        out_ += "?>";
        state_ = State::kText;
      } else {
        copy();
      }
      return;
  }
}

// Expects pos_ at the "&". A numeric reference leaves in one of three ways: unchanged, as an
// escape pair, or as an error when the version forbids its character.
void XmlPrefilter::copy_reference() {
  // Bytes are copied as they stand; the tokenizer judges what is not a
  // well-formed numeric reference.
  std::size_t start = pos_;
  auto kept = [&] { return as_chars(in_.subspan(start, pos_ - start)); };
  auto output_kept = [&] { out_.append(kept()); };
  ++pos_;  // '&'
  if (pos_ >= in_.size()) return output_kept();
  if (in_[pos_++] != '#') return output_kept();
  if (pos_ >= in_.size()) return output_kept();
  int base = 10;
  if (in_[pos_] == 'x' || in_[pos_] == 'X') {
    base = 16;
    ++pos_;
  }
  std::size_t digits_start = pos_;
  auto is_base_digit = [&](std::uint8_t b) {
    return (b >= '0' && b <= '9') || (base == 16 && ((b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')));
  };
  while (pos_ < in_.size() && is_base_digit(in_[pos_])) ++pos_;
  std::size_t digits_end = pos_;
  if (pos_ >= in_.size()) return output_kept();
  if (in_[pos_++] != ';' || digits_end == digits_start) return output_kept();
  std::uint32_t n = 0;
  auto r = std::from_chars(reinterpret_cast<const char*>(in_.data() + digits_start),
                           reinterpret_cast<const char*>(in_.data() + digits_end), n, base);
  // A value too large for 32 bits, or one like "&#x110000;", is passed on unchanged instead of
  // being reported here.
  if (r.ec != std::errc() || n > 0x10FFFF) return output_kept();
  // Version 1.1 accepts "&#0;" by this exception; it then travels as U+E000 U+E100.
  if (!(v11_ && n == 0) && !in_xml_charset(n, v11_)) {
    set_error(Error("character reference " + std::string(kept()) + " not allowed in XML " + std::string(version()),
                    ErrorKind::kMalformed));
    return;
  }
  // The declaration now says 1.0, where "&#1;" is illegal, so the control has to travel as a pair.
  // "&#13;" is legal there and stays a reference.
  if (v11_ && escaped_control(n) && n != 0xD) {
    put_pair(0xE100 + n);
  } else if (n == 0xE000) {
    put_pair(0xE000);
  } else {
    output_kept();
  }
}

// Counts the dashes directly before each ">". The opener's own dashes are already consumed, so
// "<!-->x-->" ends at its second ">", while "<!---->" ends at once.
void XmlPrefilter::skip_comment() {
  int dashes = 0;
  while (pos_ < in_.size()) {
    std::uint8_t b = in_[pos_++];
    if (b == '>' && dashes >= 2) return;
    dashes = b == '-' ? dashes + 1 : 0;
  }
  set_error(Error("unterminated XML comment", ErrorKind::kMalformed));
}

void XmlPrefilter::skip_markup_declaration() {
  // Brackets are counted so that the ">" of an entity declared inside "[ ... ]" does not end the
  // whole DOCTYPE.
  int depth = 0;
  while (pos_ < in_.size()) {
    std::uint8_t b = in_[pos_++];
    if (b == '[') {
      ++depth;
    } else if (b == ']') {
      if (depth > 0) --depth;
    } else if (b == '>' && depth == 0) {
      return;
    }
  }
  set_error(Error("unterminated XML markup declaration", ErrorKind::kMalformed));
}

Result<std::string> unescape_controls(std::string_view text) {
  if (!has_escape_marker(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    int w = decode_utf8(text, i, c);
    if (w == 0 || c != 0xE000) {
      // Not a marker: copy the byte (the tokenizer has checked the UTF-8).
      std::size_t k = w == 0 ? 1 : static_cast<std::size_t>(w);
      out.append(text.substr(i, k));
      i += k;
      continue;
    }
    // The marker is three bytes long in UTF-8; a second character must follow it.
    i += 3;
    if (i >= text.size()) return fail(Error("control escape at the end of a text", ErrorKind::kMalformed));
    char32_t d;
    int w2 = decode_utf8(text, i, d);
    if (w2 != 0 && d == 0xE000) {
      out.append("\xEE\x80\x80");
    } else if (w2 != 0 && d >= 0xE100 && d <= 0xE11F && escaped_control(d - 0xE100)) {
      out += static_cast<char>(d - 0xE100);
    } else {
      // TAB and LF are not escaped, so U+E109 and U+E10A after a marker end up here as well.
      return fail(Error("malformed control escape", ErrorKind::kMalformed));
    }
    i += static_cast<std::size_t>(w2);
  }
  return out;
}

}  // namespace tobrin::plist::detail
