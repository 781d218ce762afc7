#include "base/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tobrin {

namespace {

using Tree = nlohmann::ordered_json;

// The library's own serializer, appending to `out`: the one definition of the bytes.
void dump_into(std::string& out, const Tree& value) {
  nlohmann::detail::serializer<Tree> s(nlohmann::detail::output_adapter<char>(out), ' ', Tree::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

}  // namespace

JsonKey::JsonKey(std::string_view name) {
  if (json_plain(name)) {
    text_.reserve(name.size() + 3);
    text_ += '"';
    text_ += name;
    text_ += '"';
  } else {
    dump_into(text_, Tree(std::string(name)));
  }
  text_ += ':';
}

JsonText::JsonText(const nlohmann::ordered_json& value) : text_() { dump_into(text_, value); }

nlohmann::ordered_json JsonText::parse() const { return Tree::parse(text_); }

void JsonWriter::misuse(const char* what) { throw std::logic_error(std::string("json writer: ") + what); }

void JsonWriter::grow(std::size_t n) {
  // The bytes past used_ are never read: sized without being filled.
  const auto spare = [](char*, std::size_t size) { return size; };
  out_.resize_and_overwrite(std::max(used_ + n, 2 * out_.size() + 256), spare);
  out_.resize_and_overwrite(out_.capacity(), spare);
}

template <class Dump>
void JsonWriter::append_dump(bool comma, Dump&& dump) {
  out_.resize(used_);
  if (comma) out_ += ',';
  dump(out_);
  used_ = out_.size();
}

void JsonWriter::escaped(bool comma, std::string_view s, char after) {
  append_dump(comma, [&](std::string& out) {
    dump_into(out, Tree(std::string(s)));
    if (after) out += after;
  });
}

void JsonWriter::number(double v) {
  const bool comma = value_comma();
  if (!std::isfinite(v)) return raw(comma, "null");
  char* p = room(65);
  char* q = p;
  if (comma) *q++ = ',';
  used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(q, q + 64, v) - p);
  need_comma_ = true;
}

void JsonWriter::tree(const nlohmann::ordered_json& v) {
  append_dump(value_comma(), [&](std::string& out) { dump_into(out, v); });
  need_comma_ = true;
}

JsonText JsonWriter::finish() {
  if (!open_.empty() || after_key_ || used_ == 0) misuse("finished before the value is complete");
  out_.resize(used_);
  JsonText done(JsonText::Written{}, std::move(out_));
  out_.clear();
  used_ = 0;
  need_comma_ = false;
  return done;
}

}  // namespace tobrin
