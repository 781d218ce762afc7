// OpenStep (format 3) and GNUStep (format 4) text writer. Unbuffered: every
// piece goes to the output at once, and a failing write ends the document.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plist/forms.h"
#include "plist/text_charset.h"
#include "plist/text_scalars.h"
#include "plist/text_writer.h"

namespace tobrin::plist {
namespace detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the low 16 bits as four hexadecimal digits, highest first: 0x20AC gives "\U20ac". Larger
// code points must be split into surrogates by the caller.
void append_u_escape(std::string& out, char32_t unit) {
  out += "\\U";
  for (int s = 12; s >= 0; s -= 4) out += kHex[(unit >> s) & 15];
}

}  // namespace

std::string quote_text_string(std::string_view text, Format format) {
  // A bare empty text would leave nothing between the separators, so it needs the quotation marks
  // to exist at all.
  if (text.empty()) return "\"\"";
  const TextCharSet& quote_set = format == Format::kGnuStep ? kGnustepQuoteSet : kOpenstepQuoteSet;
  std::string out;
  out.reserve(text.size() + 2);
  // Whether quotation marks are needed is known only after the whole text is scanned, so `out` is
  // built without them and they are added on return.
  bool quote = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    int w = decode_utf8(text, i, c);
    if (w == 0) {
      // Not a character: the byte goes out as it stands, quoted, and the
      // reader takes it back unchanged.
      out += text[i++];
      quote = true;
      continue;
    }
    i += static_cast<std::size_t>(w);
    // `continue` in these cases goes on with the while loop, so an escaped character skips the
    // quote-set test below.
    switch (c) {
      // A raw U+0000 right after the opening quotation mark would make the
      // reader take the document for little-endian UTF-16.
      case 0x00: out += "\\000"; quote = true; continue;
      case 0x07: out += "\\a"; quote = true; continue;
      case 0x08: out += "\\b"; quote = true; continue;
      case 0x0B: out += "\\v"; quote = true; continue;
      case 0x0C: out += "\\f"; quote = true; continue;
      case '"': out += "\\\""; quote = true; continue;
      case '\\': out += "\\\\"; quote = true; continue;
      default: break;
    }
    // Other ASCII goes out raw even when it forces quoting: a tab or line feed stays a real tab or
    // line feed inside the quotation marks.
    if (c <= 0x7F) {
      out += static_cast<char>(c);
      if (quote_set.contains(c)) quote = true;
    } else if (c <= 0xFF) {
      // Three octal digits, always all three, so that a digit following in the text is not taken
      // into the escape. U+00E9 is 233 = 3*64 + 5*8 + 1 and becomes "\351".
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
      quote = true;
    } else if (c <= 0xFFFF) {
      append_u_escape(out, c);
      quote = true;
    } else {
      // Beyond the four-digit escape: a UTF-16 surrogate pair, which the
      // reader joins back into one character.
      char32_t v = c - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
      quote = true;
    }
  }
  // A bare text opening with "//" or "/*" would read back as a comment.
  if (text.starts_with("//") || text.starts_with("/*")) quote = true;
  return quote ? "\"" + out + "\"" : out;
}

std::string text_real(double v) {
  // These must be handled first, because format_real_shortest takes finite values only.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return format_real_shortest(v);
}

namespace {

// Walks the tree depth first and sends each piece straight to the output. A failed put travels
// back through TRY and ends every open container, so what was written before it remains as an
// incomplete document.
class TextWriter {
 public:
  // Any format other than kGnuStep is written as OpenStep. format_ is initialized from gnustep_,
  // so gnustep_ must stay declared before it.
  TextWriter(Writer& out, Format format, std::string_view indent)
      : out_(out), gnustep_(format == Format::kGnuStep), format_(gnustep_ ? Format::kGnuStep : Format::kOpenStep),
        indent_(indent), separator_(indent.empty() ? "=" : " = ") {}

  Result<void> value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kString: return put(quote_text_string(v.as<String>().value, format_));
      case Value::Kind::kInteger: {
        const auto& i = v.as<Integer>();
        std::string digits = i.is_signed ? std::to_string(i.as_signed()) : std::to_string(i.value);
        return put(gnustep_ ? "<*I" + digits + ">" : digits);
      }
      case Value::Kind::kReal: {
        std::string t = text_real(v.as<Real>().value);
        return put(gnustep_ ? "<*R" + t + ">" : t);
      }
      case Value::Kind::kBoolean: {
        bool b = v.as<Boolean>().value;
        return put(gnustep_ ? (b ? "<*BY>" : "<*BN>") : (b ? "1" : "0"));
      }
      case Value::Kind::kDate: {
        std::string t = format_text_date(v.as<Date>());
        // OpenStep output has no date form; the date becomes an ordinary quoted text there.
        return put(gnustep_ ? "<*D" + t + ">" : quote_text_string(t, format_));
      }
      case Value::Kind::kData: return data(v.as<Data>().value);
      case Value::Kind::kDictionary: return dictionary(v.as<Dictionary>());
      case Value::Kind::kArray: return array(v.as<Array>());
      case Value::Kind::kUid: {
        // Neither form has a UID notation here, so a UID is written as a dictionary with the
        // single key "CF$UID".
        Dictionary d;
        d.add("CF$UID", make_uint(v.as<Uid>().value));
        return dictionary(d);
      }
    }
    return {};
  }

 private:
  Result<void> put(std::string_view s) { return out_.write(as_bytes(s)); }

  Result<void> new_line() {
    // An empty indent selects the compact layout: no line breaks at all, not merely no
    // indentation.
    if (indent_.empty()) return {};
    std::string s = "\n";
    for (int i = 0; i < depth_; ++i) s += indent_;
    return put(s);
  }

  Result<void> data(const Bytes& bytes) {
    std::string s = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // A space goes before every fourth byte except the first, so five bytes give "<0fbd7778 0a>"
      // and four give no trailing space.
      if (i > 0 && i % 4 == 0) s += ' ';
      s += kHex[bytes[i] >> 4];
      s += kHex[bytes[i] & 15];
    }
    s += '>';
    return put(s);
  }

  Result<void> dictionary(const Dictionary& d) {
    // Sorts positions instead of entries, since the dictionary is const. The stable sort keeps
    // duplicate keys in insertion order, and each duplicate is written.
    std::vector<std::size_t> order(d.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.entries[a].key < d.entries[b].key; });
    TRY(put("{"));
    ++depth_;
    for (std::size_t i : order) {
      TRY(new_line());
      TRY(put(quote_text_string(d.entries[i].key, format_) + separator_));
      TRY(value(d.entries[i].value));
      TRY(put(";"));
    }
    // Lowered before the line break so that the closing brace lines up with the line that opened
    // it. That break comes even without entries, so an indented empty dictionary is "{", a new
    // line and "}".
    --depth_;
    TRY(new_line());
    return put("}");
  }

  Result<void> array(const Array& a) {
    TRY(put("("));
    ++depth_;
    for (const Value& item : a.items) {
      TRY(new_line());
      TRY(value(item));
      // The comma follows each item, the last one included: "(a,b,)".
      TRY(put(","));
    }
    --depth_;
    TRY(new_line());
    return put(")");
  }

  Writer& out_;
  bool gnustep_;
  Format format_;
  // A view, not a copy: the caller's indent text must outlive the writer.
  std::string_view indent_;
  std::string separator_;
  int depth_ = 0;
};

}  // namespace
}  // namespace detail

Result<void> write_text(const Value& root, Writer& out, Format format, std::string_view indent) {
  return detail::TextWriter(out, format, indent).value(root);
}

}  // namespace tobrin::plist
