// The XML property-list reader: prefilter -> tokenizer -> element parser.
// Failures before the root element of a document without a declaration are
// soft (the input may be a text plist); every other failure is hard.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plist/errors.h"
#include "base/base64.h"
#include "plist/forms.h"
#include "plist/text_scalars.h"
#include "plist/xml_prefilter.h"
#include "plist/xml_tokenizer.h"

namespace tobrin::plist {
namespace {

using detail::XmlPrefilter;
using detail::XmlTokenizer;
using Kind = XmlTokenizer::Kind;

constexpr std::string_view kFormat = "XML";

Error reader_error(std::string message) { return Error(std::move(message), ErrorKind::kMalformed); }

bool only_whitespace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Whitespace once the control escapes are undone (an escaped CR counts).
bool is_whitespace_text(std::string_view text) {
  if (only_whitespace(text)) return true;
  if (!detail::has_escape_marker(text)) return false;
  auto u = detail::unescape_controls(text);
  // Text whose escapes cannot be undone counts as not being whitespace.
  return u && only_whitespace(*u);
}

// A recursive-descent parser. value() picks a method by element name, and that method reads on
// through its own end tag, so a caller's loop sees an end token just for its own element.
class XmlReader {
 public:
  explicit XmlReader(XmlPrefilter& prefilter) : tok_(prefilter), has_declaration_(prefilter.has_declaration()) {}

  Result<Value> document() {
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(classify_early(std::move(t.error())));
      if (*t == Kind::kText) {
        if (is_whitespace_text(tok_.text())) continue;
        return fail(classify_early(reader_error(has_declaration_ ? "text after the XML declaration, before the root element"
                                                                 : "text before the root element")));
      }
      // Other tokens before the root are skipped. Once the root's value is complete the method
      // returns without reading on, so what follows the root is not examined.
      if (*t != Kind::kStart) continue;
      auto v = value(tok_.local_name());
      if (!v) {
        Error e = std::move(v.error());
        // An error that already has its class is passed on, which avoids wrapping it twice.
        // Anything else is made hard, since a known root element has been seen.
        if (is_format_mismatch(e) || is_malformed(e)) return fail(std::move(e));
        return fail(malformed_error(std::string(kFormat), std::move(e)));
      }
      return v;
    }
  }

 private:
  Error classify_early(Error e) const {
    if (has_declaration_) return malformed_error(std::string(kFormat), std::move(e));
    return format_mismatch_error(std::string(kFormat), std::move(e));
  }

  // Keeps the stack bounded on hostile nesting.
  Result<void> enter() {
    // Level kMaxNestingDepth passes and the next one fails. A failure leaves the counter raised,
    // which does no harm because the error ends the read.
    if (++depth_ > kMaxNestingDepth) {
      return fail(reader_error("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels"));
    }
    return {};
  }

  Result<Kind> next() { return tok_.next(); }

  // The direct character data of the element just opened; children are skipped.
  Result<std::string> element_text() {
    std::string text;
    bool marker = false;
    // Children are skipped with a counter instead of recursion, so their depth costs no stack and
    // is not limited by enter().
    int nested = 0;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kText && nested == 0) {
        // Read before the swap below takes the tokenizer's buffer. One marked piece is enough to
        // have the joined text unescaped.
        marker = marker || tok_.text_has_marker();
        if (text.empty()) {
          // The first piece is taken over without a copy. Later ones are appended: "a<b>x</b>c"
          // gives "a", then "ac".
          text.swap(tok_.text_buffer());
        } else {
          text += tok_.text();
        }
      } else if (k == Kind::kStart) {
        ++nested;
      } else if (k == Kind::kEnd) {
        if (nested == 0) break;
        --nested;
      }
    }
    if (!marker) return text;
    auto u = detail::unescape_controls(text);
    if (!u) return fail(reader_error("malformed control escape in text"));
    return std::move(*u);
  }

  Result<void> expect_empty(std::string_view name) {
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) return {};
      // Whitespace is refused here, unlike in the container elements.
      if (k == Kind::kText && !tok_.text().empty()) {
        return fail(reader_error("text inside the " + std::string(name) + " element"));
      }
      if (k == Kind::kStart) return fail(reader_error("element inside the " + std::string(name) + " element"));
    }
  }

  Result<Value> plist_element() {
    // value() has already counted this element, so the root has values_ == 1. A root plist
    // therefore uses up no nesting level, while inner ones do and cannot recurse without bound.
    bool nested = values_ > 1;
    if (nested) TRY(enter());
    std::optional<Value> kept;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) break;
      if (k == Kind::kText) {
        if (!is_whitespace_text(tok_.text())) return fail(reader_error("text inside the plist element"));
      } else if (k == Kind::kStart) {
        if (kept) return fail(reader_error("plist element with a second value"));
        kept = TRY(value(tok_.local_name()));
      }
    }
    if (nested) --depth_;
    if (!kept) return fail(reader_error("plist element without a value"));
    return std::move(*kept);
  }

  Result<Value> array_element() {
    TRY(enter());
    Array a;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) break;
      if (k == Kind::kText) {
        if (!is_whitespace_text(tok_.text())) return fail(reader_error("text inside an array"));
      } else if (k == Kind::kStart) {
        a.items.push_back(TRY(value(tok_.local_name())));
      }
    }
    --depth_;
    return Value(std::move(a));
  }

  Result<Value> dict_element() {
    TRY(enter());
    Dictionary d;
    // Holds a key from its end tag until its value has been read; it must be empty when the dict
    // ends.
    std::optional<std::string> pending;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) break;
      if (k == Kind::kText) {
        if (!is_whitespace_text(tok_.text())) return fail(reader_error("text inside a dict"));
      } else if (k == Kind::kStart) {
        // "key" is missing from classify(), so a key element anywhere but directly in a dict is
        // unknown.
        if (tok_.local_name() == "key") {
          if (pending) return fail(reader_error("key while another key awaits its value"));
          pending = TRY(element_text());
        } else {
          if (!pending) return fail(reader_error("value without a key"));
          Value item = TRY(value(tok_.local_name()));
          d.add(std::move(*pending), std::move(item));
          // Moving the string out leaves the optional engaged; without the reset the next key
          // would be refused.
          pending.reset();
        }
      }
    }
    if (pending) return fail(reader_error("dict ends with a key that has no value"));
    --depth_;
    // Duplicates are added as they come and merged here, before the uid test, which then sees the
    // final set of keys.
    merge_duplicate_keys(d);
    Value v(std::move(d));
    dictionary_as_uid(v, false);
    return v;
  }

  enum class Element { kPlist, kArray, kDict, kTrue, kFalse, kString, kInteger, kReal, kDate, kData, kUnknown };

  // Compares exactly, so "True" is unknown.
  static Element classify(std::string_view name) {
    static constexpr std::pair<std::string_view, Element> kNames[] = {
        {"plist", Element::kPlist},   {"array", Element::kArray},     {"dict", Element::kDict},
        {"true", Element::kTrue},     {"false", Element::kFalse},     {"string", Element::kString},
        {"integer", Element::kInteger}, {"real", Element::kReal},     {"date", Element::kDate},
        {"data", Element::kData}};
    for (const auto& [n, e] : kNames) {
      if (n == name) return e;
    }
    return Element::kUnknown;
  }

  // `name` is the local name of the start tag just read; it is only valid
  // until the next token is taken.
  Result<Value> value(std::string_view name) {
    const Element kind = classify(name);
    if (kind == Element::kUnknown) {
      Error e = reader_error("unknown element \"" + std::string(name) + "\"");
      // Just the root can fail softly: values_ goes up below, so it is 0 only until the first
      // known element.
      if (values_ == 0 && !has_declaration_) return fail(format_mismatch_error(std::string(kFormat), std::move(e)));
      return fail(malformed_error(std::string(kFormat), std::move(e)));
    }
    ++values_;
    switch (kind) {
      case Element::kPlist: return plist_element();
      case Element::kArray: return array_element();
      case Element::kDict: return dict_element();
      case Element::kTrue: TRY(expect_empty("true")); return make_bool(true);
      case Element::kFalse: TRY(expect_empty("false")); return make_bool(false);
      case Element::kString: return make_string(TRY(element_text()));
      case Element::kInteger: {
        std::string text = TRY(element_text());
        // Gives empty text a message of its own before the number parser sees it.
        if (text.empty()) return fail(reader_error("empty integer"));
        return Value(TRY(detail::parse_xml_integer(text)));
      }
      case Element::kReal: {
        std::string text = TRY(element_text());
        return Value(Real{true, TRY(detail::parse_xml_real(text))});
      }
      case Element::kDate: {
        std::string text = TRY(element_text());
        return Value(TRY(detail::parse_xml_date(text)));
      }
      case Element::kData: {
        std::string text = TRY(element_text());
        // Removed before decoding, so positions in base64 errors count the remaining characters.
        std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == ' ' || c == '\r'; });
        return make_data(TRY(base64_decode(text)));
      }
      case Element::kUnknown: break;
    }
    return fail(reader_error("unknown element \"" + std::string(name) + "\""));
  }

  XmlTokenizer tok_;
  bool has_declaration_;
  int values_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<XmlDocument> read_xml(ByteView data) {
  auto prefilter = detail::XmlPrefilter::open(data);
  // open() fails on a declaration alone, and an input with one has presented itself as XML, so the
  // failure is hard.
  if (!prefilter) return fail(malformed_error(std::string(kFormat), std::move(prefilter.error())));
  XmlReader reader(*prefilter);
  XmlDocument doc;
  doc.root = TRY(reader.document());
  // The version the input declared: "1.1" is reported although the tokenizer was shown "1.0".
  doc.version = std::string(prefilter->version());
  return doc;
}

}  // namespace tobrin::plist
