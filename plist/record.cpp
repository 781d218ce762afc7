#include "plist/record.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>

#include "plist/text_scalars.h"


namespace tobrin::plist::detail {

namespace {

Error parse_error(std::string_view text, std::string_view as) {
  return Error("plist: cannot parse \"" + std::string(text) + "\" as " + std::string(as), ErrorKind::kMalformed);
}

// from_chars takes no leading '+'; the decimal forms here do.
std::string_view strip_plus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

template <class N>
Result<N> parse_number(std::string_view text, std::string_view as) {
  std::string_view t = strip_plus(text);
  N v{};
  const char* b = t.data();
  const char* e = b + t.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (t.empty() || ec != std::errc() || p != e) return fail(parse_error(text, as));
  return v;
}

}  // namespace

std::string demangle(const char* mangled) {
  int status = 0;
  char* s = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || s == nullptr) return mangled;
  std::string out(s);
  std::free(s);
  return out;
}

void add_field(FieldTable& table, FieldEntry entry) {
  bool clash = false;
  for (const FieldEntry& f : table) {
    if (f.key != entry.key) continue;
    if (f.depth < entry.depth) return;  // a shallower field hides this one
    clash = true;
  }
  if (clash) std::erase_if(table, [&](const FieldEntry& f) { return f.key == entry.key; });
  table.push_back(std::move(entry));
}

Error byte_array_too_short(std::size_t data_len, std::size_t array_len) {
  return Error("plist: data of " + std::to_string(data_len) + " bytes does not fit a byte array of " +
                   std::to_string(array_len),
               ErrorKind::kMalformed);
}

Error fixed_array_too_short(std::size_t node_len, std::size_t array_len) {
  return Error("plist: array of " + std::to_string(node_len) + " elements does not fit a fixed array of " +
                   std::to_string(array_len),
               ErrorKind::kMalformed);
}

Error map_key_not_text(std::string key_type) {
  return Error("plist: map key type " + key_type + " is not a text type", ErrorKind::kUnsupported);
}

Error nothing_to_encode() { return Error("plist: nothing to encode"); }

Result<bool> parse_lax_bool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return fail(parse_error(text, "boolean"));
}

Result<std::int64_t> parse_lax_int(std::string_view text) { return parse_number<std::int64_t>(text, "integer"); }

Result<std::uint64_t> parse_lax_uint(std::string_view text) {
  return parse_number<std::uint64_t>(text, "unsigned integer");
}

Result<double> parse_lax_real(std::string_view text) { return parse_number<double>(text, "real"); }

Result<Date> parse_lax_date(std::string_view text) {
  auto d = parse_text_date(text);
  if (!d) return fail(Error::wrap(parse_error(text, "date").message(), std::move(d).error()));
  return *d;
}

}  // namespace tobrin::plist::detail
