#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tobrin {

namespace {

using Tree = nlohmann::ordered_json;

// The library's own serializer, appending to `out`: the one definition of the bytes.
void dump_into(std::string& out, const Tree& value) {
  nlohmann::detail::serializer<Tree> s(nlohmann::detail::output_adapter<char>(out), ' ', Tree::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

// Printable ASCII other than the quote and the backslash goes out as it is.
bool plain(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void quoted(std::string& out, std::string_view s) {
  if (plain(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    dump_into(out, Tree(std::string(s)));
  }
}

[[noreturn]] void misuse(const char* what) { throw std::logic_error(std::string("json writer: ") + what); }

}  // namespace

JsonKey::JsonKey(std::string_view name) {
  quoted(text_, name);
  text_ += ':';
}

JsonText::JsonText(const nlohmann::ordered_json& value) : text_() { dump_into(text_, value); }

nlohmann::ordered_json JsonText::parse() const { return Tree::parse(text_); }

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) {
    if (!out_.empty()) misuse("a second top-level value");
    return;
  }
  if (open_.back() == '{') misuse("a member without its key");
  if (need_comma_) out_ += ',';
}

void JsonWriter::begin(char open) {
  before_value();
  out_ += open;
  open_.push_back(open);
  need_comma_ = false;
}

void JsonWriter::end(char open, char close) {
  if (open_.empty() || open_.back() != open || after_key_) misuse("a close that matches no open container");
  out_ += close;
  open_.pop_back();
  need_comma_ = true;
}

void JsonWriter::begin_array() { begin('['); }
void JsonWriter::end_array() { end('[', ']'); }
void JsonWriter::begin_object() { begin('{'); }
void JsonWriter::end_object() { end('{', '}'); }

void JsonWriter::key(std::string_view name) { key(JsonKey(name)); }

void JsonWriter::key(const JsonKey& name) {
  if (open_.empty() || open_.back() != '{' || after_key_) misuse("a key outside an object");
  if (need_comma_) out_ += ',';
  out_ += name.text_;
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  need_comma_ = true;
}

void JsonWriter::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
  } else {
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(end - buf));
  }
  need_comma_ = true;
}

void JsonWriter::string(std::string_view v) {
  before_value();
  quoted(out_, v);
  need_comma_ = true;
}

void JsonWriter::text(const JsonText& v) {
  before_value();
  out_ += v.str();
  need_comma_ = true;
}

void JsonWriter::tree(const nlohmann::ordered_json& v) {
  before_value();
  dump_into(out_, v);
  need_comma_ = true;
}

JsonText JsonWriter::finish() {
  if (!open_.empty() || after_key_ || out_.empty()) misuse("finished before the value is complete");
  JsonText done(JsonText::Written{}, std::move(out_));
  out_.clear();
  need_comma_ = false;
  return done;
}

}  // namespace tobrin
