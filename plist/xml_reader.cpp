// The XML property-list reader: prefilter -> tokenizer -> element parser.
// Failures before the root element of a document without a declaration are
// soft (the input may be a text plist); every other failure is hard.
#include <string>
#include <vector>

#include "plist/errors.h"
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

bool is_whitespace_text(std::string_view text) {
  std::string unescaped;
  if (detail::has_escape_marker(text)) {
    if (auto u = detail::unescape_controls(text)) {
      unescaped = std::move(*u);
      text = unescaped;
    }
  }
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

class XmlReader {
 public:
  XmlReader(XmlPrefilter& prefilter) : tok_(prefilter), has_declaration_(prefilter.has_declaration()) {}

  Result<Value> document() {
    for (;;) {
      auto t = tok_.next();
      if (!t) return fail(classify_early(std::move(t.error())));
      if (*t == Kind::kText) {
        if (is_whitespace_text(tok_.text())) continue;
        return fail(classify_early(reader_error(has_declaration_ ? "text after the XML declaration, before the root element"
                                                                 : "text before the root element")));
      }
      if (*t != Kind::kStart) continue;
      auto v = value(std::string(tok_.local_name()));
      if (!v) {
        Error e = std::move(v.error());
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
    if (++depth_ > kMaxNestingDepth) {
      return fail(reader_error("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels"));
    }
    return {};
  }

  Result<Kind> next() { return tok_.next(); }

  // The direct character data of the element just opened; children are skipped.
  Result<std::string> element_text() {
    std::string text;
    int nested = 0;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kText && nested == 0) {
        text += tok_.text();
      } else if (k == Kind::kStart) {
        ++nested;
      } else if (k == Kind::kEnd) {
        if (nested == 0) break;
        --nested;
      }
    }
    if (!detail::has_escape_marker(text)) return text;
    auto u = detail::unescape_controls(text);
    if (!u) return fail(reader_error("malformed control escape in text"));
    return std::move(*u);
  }

  Result<void> expect_empty(std::string_view name) {
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) return {};
      if (k == Kind::kText && !tok_.text().empty()) {
        return fail(reader_error("text inside the " + std::string(name) + " element"));
      }
      if (k == Kind::kStart) return fail(reader_error("element inside the " + std::string(name) + " element"));
    }
  }

  Result<Value> plist_element() {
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
        kept = TRY(value(std::string(tok_.local_name())));
      }
    }
    if (nested) --depth_;
    if (!kept) return fail(reader_error("plist element without a value"));
    return std::move(*kept);
  }

  Result<Value> array_element() {
    TRY(enter());
    Array a;
    a.items.reserve(10);
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) break;
      if (k == Kind::kText) {
        if (!is_whitespace_text(tok_.text())) return fail(reader_error("text inside an array"));
      } else if (k == Kind::kStart) {
        a.items.push_back(TRY(value(std::string(tok_.local_name()))));
      }
    }
    --depth_;
    return Value(std::move(a));
  }

  Result<Value> dict_element() {
    TRY(enter());
    Dictionary d;
    d.keys.reserve(32);
    d.values.reserve(32);
    std::optional<std::string> pending;
    for (;;) {
      Kind k = TRY(next());
      if (k == Kind::kEnd) break;
      if (k == Kind::kText) {
        if (!is_whitespace_text(tok_.text())) return fail(reader_error("text inside a dict"));
      } else if (k == Kind::kStart) {
        if (tok_.local_name() == "key") {
          if (pending) return fail(reader_error("key while another key awaits its value"));
          pending = TRY(element_text());
        } else {
          if (!pending) return fail(reader_error("value without a key"));
          std::string name(tok_.local_name());
          d.keys.push_back(std::move(*pending));
          pending.reset();
          d.values.push_back(TRY(value(name)));
        }
      }
    }
    if (pending) return fail(reader_error("dict ends with a key that has no value"));
    --depth_;
    merge_duplicate_keys(d);
    Value v(std::move(d));
    dictionary_as_uid(v, false);
    return v;
  }

  Result<Value> value(const std::string& name) {
    if (name == "plist") {
      ++values_;
      return plist_element();
    }
    if (name == "array") {
      ++values_;
      return array_element();
    }
    if (name == "dict") {
      ++values_;
      return dict_element();
    }
    if (name == "true" || name == "false") {
      ++values_;
      TRY(expect_empty(name));
      return make_bool(name == "true");
    }
    if (name == "string") {
      ++values_;
      return make_string(TRY(element_text()));
    }
    if (name == "integer") {
      ++values_;
      std::string text = TRY(element_text());
      if (text.empty()) return fail(reader_error("empty integer"));
      return Value(TRY(detail::parse_xml_integer(text)));
    }
    if (name == "real") {
      ++values_;
      std::string text = TRY(element_text());
      return Value(Real{true, TRY(detail::parse_xml_real(text))});
    }
    if (name == "date") {
      ++values_;
      std::string text = TRY(element_text());
      return Value(TRY(detail::parse_xml_date(text)));
    }
    if (name == "data") {
      ++values_;
      std::string text = TRY(element_text());
      std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == ' ' || c == '\r'; });
      return make_data(TRY(detail::base64_decode(text)));
    }
    Error e = reader_error("unknown element \"" + name + "\"");
    if (values_ == 0 && !has_declaration_) return fail(format_mismatch_error(std::string(kFormat), std::move(e)));
    return fail(malformed_error(std::string(kFormat), std::move(e)));
  }

  XmlTokenizer tok_;
  bool has_declaration_;
  int values_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<XmlDocument> read_xml(ByteView data) {
  auto prefilter = detail::XmlPrefilter::open(data);
  if (!prefilter) return fail(malformed_error(std::string(kFormat), std::move(prefilter.error())));
  XmlReader reader(*prefilter);
  XmlDocument doc;
  doc.root = TRY(reader.document());
  doc.version = std::string(prefilter->version());
  return doc;
}

}  // namespace tobrin::plist
