/*
 * Turns a property list tree into XML text in one of three layouts. write_xml picks a writer
 * class, whose document() puts the header, walks the tree by recursion through value() and puts
 * the closing tag. The output passes through one XmlBuffer, which sends loads of 4096 bytes to the
 * destination and keeps its first write error. A failed text check travels up through TRY and
 * skips the final flush, so the bytes still buffered are dropped while loads already sent stay. A
 * success is known only after flush() at the end of document().
 */
#include "plist/xml_writer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/base64.h"
#include "plist/forms.h"
#include "plist/text_scalars.h"

namespace tobrin::plist {
namespace detail {

// The count goes back to zero even when the write failed or was skipped, so put() finds room again
// and callers need no check after each call. An empty buffer makes no write call.
void XmlBuffer::drain() {
  if (n_ == 0) return;
  if (!error_) {
    auto r = out_.write(ByteView(buf_, n_));
    if (!r) error_ = std::move(r.error());
  }
  n_ = 0;
}

// Reached when the text is larger than the free room. With 4000 bytes buffered and a text of 5000,
// it copies 96, drains, copies 4096, drains, and leaves 808 in the buffer. A buffer that ends up
// exactly full is drained by the next put that needs room.
void XmlBuffer::put_slow(std::string_view s) {
  while (!s.empty()) {
    if (n_ == kSize) drain();
    std::size_t k = std::min(s.size(), kSize - n_);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(s.data()), k, buf_ + n_);
    n_ += k;
    s.remove_prefix(k);
  }
}

// Must be the last call of a document: put() has no result, so an error in the final load would
// otherwise go unnoticed.
Result<void> XmlBuffer::flush() {
  drain();
  if (error_) return fail(*error_);
  return {};
}

namespace {

// The header pieces of the indent writer hold no line feeds, because place() alone decides where
// that writer breaks lines.
constexpr std::string_view kDoctype =
    R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)";
constexpr std::string_view kPlistOpen = R"(<plist version="1.0">)";
constexpr std::string_view kDecl10 = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view kDecl11 = R"(<?xml version="1.1" encoding="UTF-8"?>)";
constexpr std::string_view kUidKey = "CF$UID";

Error version_error(std::string_view version) {
  return Error("xml plist: unsupported XML version " + quoted_for_message(version), ErrorKind::kUnsupported);
}

Error invalid_utf8_at(std::size_t offset) {
  return Error("xml plist: invalid UTF-8 at byte offset " + std::to_string(offset), ErrorKind::kMalformed);
}

// Characters that XML 1.1 accepts but that would not come back unchanged if written raw: control
// characters it admits as references only, and U+0085 and U+2028, which a parser turns into line
// feeds. Tab, line feed and carriage return are absent because escape_xml_text replaces them
// earlier.
bool needs_hex_ref_11(char32_t c) {
  return (c >= 1 && c <= 8) || c == 0xB || c == 0xC || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
         c == 0x2028;
}

std::string uint_text(std::uint64_t v) { return std::to_string(v); }

// The flag picks how the stored 64 bits are read, so both -5 and 18446744073709551615 print as
// themselves.
std::string integer_text(const Integer& i) {
  return i.is_signed ? std::to_string(i.as_signed()) : std::to_string(i.value);
}

// Dictionary entry order of the sorting writers, without touching the tree.
std::vector<std::size_t> byte_order(const Dictionary& d) {
  // Sorts positions instead of entries, which leaves the const dictionary alone and copies no
  // values. The order is that of the raw key bytes: "B" comes before "a", and a key that starts
  // with a non-ASCII character comes after "f". Equal keys keep their entry order because the sort
  // is stable.
  std::vector<std::size_t> order(d.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.entries[a].key < d.entries[b].key; });
  return order;
}

// The tag writer's order: the library's normalized-key sort run on a copy
// that holds each entry's index in place of its value.
std::vector<std::size_t> normalized_order(const Dictionary& d) {
  // For the keys "f" and U+00E9 the copy holds f:0 and U+00E9:1; the sort puts U+00E9 first, and
  // reading the values back gives the order {1, 0}. The real values, which may be large subtrees,
  // are never copied.
  Dictionary shadow;
  shadow.entries.reserve(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) shadow.add(d.entries[i].key, make_uint(i));
  sort_by_normalized_key(shadow);
  std::vector<std::size_t> order;
  order.reserve(d.size());
  for (const Dictionary::Entry& e : shadow) order.push_back(static_cast<std::size_t>(e.value.as<Integer>().value));
  return order;
}

// NaN and the infinities are spelled here, so the formatter sees finite numbers only. Negative
// zero is finite and goes through to it.
std::string real_text_shortest(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return format_real_shortest(v);
}

// The comparison with zero also holds for -0.0, so both zeros are written as "0.0" and the sign is
// lost. The infinities are spelled differently from the shortest form.
std::string real_text_17(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "+infinity" : "-infinity";
  if (v == 0) return "0.0";
  return format_real_17(v);
}

// ---- indent writer --------------------------------------------------------

class IndentWriter {
 public:
  // Keeps views of the indent and the version, so both texts must outlive the writer.
  IndentWriter(XmlBuffer& out, std::string_view indent, std::string_view version)
      : out_(out), indent_(indent), version_(version) {}

  // The plist tag carries an attribute, so it is put by hand after place(+1) instead of through
  // open(); close("plist") still balances the depth. The root value therefore sits one indent
  // deep, unlike in the other two writers.
  Result<void> document(const Value& root) {
    out_.put(version_ == "1.1" ? kDecl11 : kDecl10);
    out_.put(kDoctype);
    place(+1);
    out_.put(kPlistOpen);
    TRY(value(root));
    close("plist");
    return out_.flush();
  }

 private:
  // Starts a tag on a new line at the right depth. A closing tag steps out before the indent is
  // put and an opening tag steps in after it, so the two line up. With a tab indent, plist lands
  // at depth 0, a root dict at 1 and its keys at 2, and the closing dict tag is back at 1. An
  // empty indent turns off line feeds and depth counting together.
  void place(int delta) {
    if (indent_.empty()) return;
    if (delta < 0) --depth_;
    if (!started_) {
      started_ = true;
    } else {
      out_.put('\n');
    }
    for (int i = 0; i < depth_; ++i) out_.put(indent_);
    if (delta > 0) ++depth_;
  }
  void open(std::string_view name) {
    place(+1);
    out_.put('<');
    out_.put(name);
    out_.put('>');
  }
  void close(std::string_view name) {
    place(-1);
    out_.put("</");
    out_.put(name);
    out_.put('>');
  }
  // A complete element whose text needs no escaping.
  void plain(std::string_view name, std::string_view text) {
    place(0);
    out_.put('<');
    out_.put(name);
    // Booleans rely on this branch: they pass an empty text to get <true/> or <false/>. Empty data
    // becomes <data/> the same way.
    if (text.empty()) {
      out_.put("/>");
      return;
    }
    out_.put('>');
    out_.put(text);
    out_.put("</");
    out_.put(name);
    out_.put('>');
  }
  // An empty text is handed to plain(), which gives <string/> or <key/>. If escaping fails, the
  // opening tag and part of the text may already be in the buffer, so the caller has to abandon
  // the document.
  Result<void> escaped(std::string_view name, std::string_view text) {
    if (text.empty()) {
      plain(name, text);
      return {};
    }
    place(0);
    out_.put('<');
    out_.put(name);
    out_.put('>');
    TRY(escape_xml_text(out_, text, version_));
    out_.put("</");
    out_.put(name);
    out_.put('>');
    return {};
  }

  // An empty dictionary still gets an opening and a closing tag here, on two lines when there is
  // an indent.
  Result<void> dictionary(const Dictionary& d) {
    open("dict");
    for (std::size_t i : byte_order(d)) {
      TRY(escaped("key", d.entries[i].key));
      TRY(value(d.entries[i].value));
    }
    close("dict");
    return {};
  }

  Result<void> value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kDictionary: return dictionary(v.as<Dictionary>());
      case Value::Kind::kArray:
        open("array");
        for (const Value& item : v.as<Array>().items) TRY(value(item));
        close("array");
        return {};
      case Value::Kind::kString: return escaped("string", v.as<String>().value);
      case Value::Kind::kInteger: plain("integer", integer_text(v.as<Integer>())); return {};
      case Value::Kind::kReal: plain("real", real_text_shortest(v.as<Real>().value)); return {};
      case Value::Kind::kBoolean: plain(v.as<Boolean>().value ? "true" : "false", ""); return {};
      // A UID has no element of its own and is written as a dictionary with a single CF$UID key.
      // Neither the key nor the digits hold a character to escape, so plain() is enough.
      case Value::Kind::kUid:
        open("dict");
        plain("key", kUidKey);
        plain("integer", uint_text(v.as<Uid>().value));
        close("dict");
        return {};
      case Value::Kind::kData: plain("data", base64_encode(v.as<Data>().value)); return {};
      case Value::Kind::kDate: plain("date", format_xml_date(v.as<Date>())); return {};
    }
    return {};
  }

  XmlBuffer& out_;
  std::string_view indent_;
  std::string_view version_;
  // Number of indents before the next tag. It stays 0 when the indent is empty.
  int depth_ = 0;
  // False until the first tag is placed, which keeps the plist tag on the same line as the
  // doctype.
  bool started_ = false;
};

// ---- tag writer -----------------------------------------------------------

constexpr std::string_view kTagHeader =
    "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kTagUidOpen = "<dict><key>CF$UID</key><integer>";
constexpr std::string_view kTagUidClose = "</integer></dict>";

// The whole text is checked as UTF-8 before anything is put, so the loop can go byte by byte and
// let bytes from 0x80 up pass as they are. Unchanged stretches are copied in one piece: for "x<y"
// it puts "x", then "&lt;", then the rest "y" after the loop. Control characters become decimal
// references, such as "&#27;" for 0x1B.
Result<void> escape_tag_text(XmlBuffer& out, std::string_view s) {
  if (std::size_t bad = find_invalid_utf8(s); bad != std::string_view::npos) return fail(invalid_utf8_at(bad));
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    // Declared outside the branch because rep may point into it and is used after the branch ends.
    std::string num;
    if (c == '<') {
      rep = "&lt;";
    } else if (c == '>') {
      rep = "&gt;";
    } else if (c == '&') {
      rep = "&amp;";
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      num = "&#" + std::to_string(c) + ";";
      rep = num.c_str();
    } else {
      // Leaves run where it is, so this byte joins the stretch that is copied later.
      continue;
    }
    out.put(s.substr(run, i - run));
    out.put(rep);
    run = i + 1;
  }
  out.put(s.substr(run));
  return {};
}

class TagWriter {
 public:
  TagWriter(XmlBuffer& out, std::string_view indent) : out_(out), indent_(indent) {}

  // An empty indent means one line, so the line breaks are filtered out of the header too. The
  // root starts at depth 0, level with the plist tag.
  Result<void> document(const Value& root) {
    if (indent_.empty()) {
      for (char c : kTagHeader) {
        if (c != '\n' && c != '\t') out_.put(c);
      }
    } else {
      out_.put(kTagHeader);
    }
    TRY(value(root, 0));
    out_.put("</plist>");
    newline();
    return out_.flush();
  }

 private:
  void newline() {
    if (!indent_.empty()) out_.put('\n');
  }
  // Repeats the caller's indent text, which need not be a tab.
  void tabs(int depth) {
    for (int i = 0; i < depth; ++i) out_.put(indent_);
  }
  // Ends without a line feed, because text has to follow the tag directly. Containers call
  // newline() themselves.
  void open(std::string_view name, int depth) {
    tabs(depth);
    out_.put('<');
    out_.put(name);
    out_.put('>');
  }
  void close_after_text(std::string_view name) {
    out_.put("</");
    out_.put(name);
    out_.put('>');
    newline();
  }
  void close_indented(std::string_view name, int depth) {
    tabs(depth);
    close_after_text(name);
  }
  void empty(std::string_view name, int depth) {
    tabs(depth);
    out_.put('<');
    out_.put(name);
    out_.put("/>");
    newline();
  }
  void scalar(std::string_view name, std::string_view text, int depth) {
    open(name, depth);
    out_.put(text);
    close_after_text(name);
  }
  // Puts its line feeds directly instead of through newline(), so data is broken into lines even
  // with an empty indent. A step of 48 bytes encodes to 64 characters, exactly the size of line,
  // and being a multiple of 3 it leaves padding to the last line only: 100 bytes give lines of 64,
  // 64 and 8. The lines carry no indent; the closing tag does.
  void data(ByteView bytes, int depth) {
    open("data", depth);
    out_.put('\n');
    char line[64];
    for (std::size_t i = 0; i < bytes.size(); i += 48) {
      std::size_t n = base64_encode_chunk(bytes.data() + i, std::min<std::size_t>(48, bytes.size() - i), line);
      out_.put(std::string_view(line, n));
      out_.put('\n');
    }
    close_indented("data", depth);
  }

  // Each element is responsible for its own indent and its own line end, so a container only
  // passes the depth on. The UID case is the exception.
  Result<void> value(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kDictionary: {
        const auto& d = v.as<Dictionary>();
        if (d.size() == 0) {
          empty("dict", depth);
          return {};
        }
        open("dict", depth);
        newline();
        for (std::size_t i : normalized_order(d)) {
          open("key", depth + 1);
          TRY(escape_tag_text(out_, d.entries[i].key));
          close_after_text("key");
          TRY(value(d.entries[i].value, depth + 1));
        }
        close_indented("dict", depth);
        return {};
      }
      case Value::Kind::kArray: {
        const auto& a = v.as<Array>();
        if (a.items.empty()) {
          empty("array", depth);
          return {};
        }
        open("array", depth);
        newline();
        for (const Value& item : a.items) TRY(value(item, depth + 1));
        close_indented("array", depth);
        return {};
      }
      case Value::Kind::kString:
        open("string", depth);
        TRY(escape_tag_text(out_, v.as<String>().value));
        close_after_text("string");
        return {};
      case Value::Kind::kInteger: scalar("integer", integer_text(v.as<Integer>()), depth); return {};
      case Value::Kind::kReal: scalar("real", real_text_17(v.as<Real>().value), depth); return {};
      case Value::Kind::kBoolean: empty(v.as<Boolean>().value ? "true" : "false", depth); return {};
      case Value::Kind::kUid:
        // Goes out at the current position with neither indent nor line end, so the next element
        // continues on the same line.
        out_.put(kTagUidOpen);
        out_.put(uint_text(v.as<Uid>().value));
        out_.put(kTagUidClose);
        return {};
      case Value::Kind::kData: data(v.as<Data>().value, depth); return {};
      case Value::Kind::kDate: scalar("date", format_xml_date(v.as<Date>()), depth); return {};
    }
    return {};
  }

  XmlBuffer& out_;
  std::string_view indent_;
};

// ---- direct writer --------------------------------------------------------

constexpr std::string_view kDirectDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kDirectDoctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
constexpr std::string_view kDirectPlistOpen = "<plist version=\"1.0\">\n";
constexpr std::string_view kDirectPlistClose = "</plist>\n";

// Replaces only the three markup characters; control characters are written raw. Its error quotes
// the text itself instead of giving an offset.
Result<void> escape_direct_text(XmlBuffer& out, std::string_view s) {
  if (find_invalid_utf8(s) != std::string_view::npos) {
    return fail(Error("xml plist: invalid UTF-8 in text " + quoted_for_message(s), ErrorKind::kMalformed));
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      // Continues the for loop, not the switch, so an ordinary byte skips the copying below.
      default: continue;
    }
    out.put(s.substr(run, i - run));
    out.put(rep);
    run = i + 1;
  }
  out.put(s.substr(run));
  return {};
}

class DirectWriter {
 public:
  explicit DirectWriter(XmlBuffer& out) : out_(out) {}

  Result<void> document(const Value& root) {
    out_.put(kDirectDecl);
    out_.put(kDirectDoctype);
    out_.put(kDirectPlistOpen);
    TRY(value(root, 0));
    out_.put(kDirectPlistClose);
    return out_.flush();
  }

 private:
  // Uses real tabs always, since this writer takes no indent from the caller.
  void tabs(int depth) {
    for (int i = 0; i < depth; ++i) out_.put('\t');
  }
  void line(std::string_view text, int depth) {
    tabs(depth);
    out_.put(text);
    out_.put('\n');
  }
  void scalar(std::string_view name, std::string_view text, int depth) {
    tabs(depth);
    out_.put('<');
    out_.put(name);
    out_.put('>');
    out_.put(text);
    out_.put("</");
    out_.put(name);
    out_.put(">\n");
  }
  // 57 bytes encode to 76 characters, the size of buf, so 100 bytes give lines of 76 and 60. Each
  // line is indented like its tags. Empty data leaves the two tags on lines of their own.
  void data(ByteView bytes, int depth) {
    line("<data>", depth);
    char buf[76];
    for (std::size_t i = 0; i < bytes.size(); i += 57) {
      std::size_t n = base64_encode_chunk(bytes.data() + i, std::min<std::size_t>(57, bytes.size() - i), buf);
      line(std::string_view(buf, n), depth);
    }
    line("</data>", depth);
  }

  Result<void> value(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kDictionary: {
        const auto& d = v.as<Dictionary>();
        if (d.size() == 0) {
          line("<dict/>", depth);
          return {};
        }
        line("<dict>", depth);
        for (std::size_t i : byte_order(d)) {
          // The key and its value are siblings in a plist, so both are written one level below the
          // dict tag.
          tabs(depth + 1);
          out_.put("<key>");
          TRY(escape_direct_text(out_, d.entries[i].key));
          out_.put("</key>\n");
          TRY(value(d.entries[i].value, depth + 1));
        }
        line("</dict>", depth);
        return {};
      }
      case Value::Kind::kArray: {
        const auto& a = v.as<Array>();
        if (a.items.empty()) {
          line("<array/>", depth);
          return {};
        }
        line("<array>", depth);
        for (const Value& item : a.items) TRY(value(item, depth + 1));
        line("</array>", depth);
        return {};
      }
      case Value::Kind::kString:
        tabs(depth);
        out_.put("<string>");
        TRY(escape_direct_text(out_, v.as<String>().value));
        out_.put("</string>\n");
        return {};
      case Value::Kind::kInteger: scalar("integer", integer_text(v.as<Integer>()), depth); return {};
      case Value::Kind::kReal: scalar("real", real_text_17(v.as<Real>().value), depth); return {};
      case Value::Kind::kBoolean: line(v.as<Boolean>().value ? "<true/>" : "<false/>", depth); return {};
      case Value::Kind::kUid:
        line("<dict>", depth);
        tabs(depth + 1);
        out_.put("<key>CF$UID</key>\n");
        scalar("integer", uint_text(v.as<Uid>().value), depth + 1);
        line("</dict>", depth);
        return {};
      case Value::Kind::kData: data(v.as<Data>().value, depth); return {};
      case Value::Kind::kDate: scalar("date", format_xml_date(v.as<Date>()), depth); return {};
    }
    return {};
  }

  XmlBuffer& out_;
};

}  // namespace

// Decodes, checks and replaces in a single pass, so text before a bad character may already be in
// the buffer when it fails. The version decides both which characters are accepted and which of
// them need a reference.
Result<void> escape_xml_text(XmlBuffer& out, std::string_view text, std::string_view version) {
  if (version != "1.0" && version != "1.1") return fail(version_error(version));
  // Lets a large document stop at its next text once the destination has failed. Elements written
  // by plain() make no such check and leave the error to flush().
  if (out.error()) return fail(*out.error());
  const bool v11 = version == "1.1";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush_run = [&](std::size_t end) { out.put(text.substr(run, end - run)); };
  while (i < text.size()) {
    std::uint8_t b = p[i];
    char32_t c;
    int w = 1;
    if (b < 0x80) {
      c = b;
      // The common case: printable ASCII with nothing to replace.
      if (b >= 0x20 && b != '"' && b != '\'' && b != '&' && b != '<' && b != '>' && b != 0x7F) {
        // Moves on without touching run, so the byte is copied later with its neighbours.
        ++i;
        continue;
      }
    } else {
      // The width is 0 for an invalid sequence, which includes encoded surrogates: ED A0 80 at the
      // start fails with offset 0. The offset counts from the start of this text, not of the
      // document.
      w = decode_utf8(p + i, text.size() - i, c);
      if (w == 0) return fail(invalid_utf8_at(i));
    }
    const char* rep = nullptr;
    switch (c) {
      case '\n': rep = "&#xA;"; break;
      case '\t': rep = "&#x9;"; break;
      case '\r': rep = "&#xD;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      default: break;
    }
    // Lives until the end of the loop round because rep may point into it.
    std::string ref;
    if (rep == nullptr) {
      // Has to come before the character set test, as NUL is written as a reference in 1.1 but
      // rejected in 1.0.
      if (v11 && c == 0) {
        rep = "&#0;";
      } else if (!in_xml_charset(c, v11)) {
        return fail(Error("xml plist: character " + code_point_text(c) + " not allowed in XML " + std::string(version),
                          ErrorKind::kMalformed));
      } else if (v11 && needs_hex_ref_11(c)) {
        static constexpr char kHex[] = "0123456789abcdef";
        ref = "&#x";
        bool lead = true;
        // Goes through six hex digits from the top and skips leading zeros. U+2028 drops two
        // zeros, then keeps the inner one because lead is already false, giving "&#x2028;". The
        // test s > 0 keeps the last digit in any case.
        for (int s = 20; s >= 0; s -= 4) {
          unsigned d = (c >> s) & 15;
          if (d == 0 && lead && s > 0) continue;
          lead = false;
          ref += kHex[d];
        }
        ref += ';';
        rep = ref.c_str();
      }
    }
    if (rep != nullptr) {
      flush_run(i);
      out.put(rep);
      // Skips the whole sequence, for example two bytes for U+0085, so none of its bytes is copied
      // after the reference.
      run = i + static_cast<std::size_t>(w);
    }
    i += static_cast<std::size_t>(w);
  }
  flush_run(i);
  if (out.error()) return fail(*out.error());
  return {};
}

}  // namespace detail

// The buffer lives for one call and has no flush of its own on destruction, so each document()
// must flush before it returns success. The indent matters to two of the writers and the version
// to one.
Result<void> write_xml(const Value& root, Writer& out, XmlStyle style, std::string_view indent,
                       std::string_view version) {
  detail::XmlBuffer buffer(out);
  switch (style) {
    case XmlStyle::kTag: return detail::TagWriter(buffer, indent).document(root);
    case XmlStyle::kDirect: return detail::DirectWriter(buffer).document(root);
    case XmlStyle::kIndent:
    default:
      // Checked before the first byte is put, so a refused version leaves the destination
      // untouched. The check inside escape_xml_text would come after the header, and not at all
      // for a tree without text.
      if (version != "1.0" && version != "1.1") return fail(detail::version_error(version));
      return detail::IndentWriter(buffer, indent, version).document(root);
  }
}

}  // namespace tobrin::plist
