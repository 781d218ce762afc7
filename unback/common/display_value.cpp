#include "unback/common/display_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>

#include "base/utf8.h"

namespace tobrin::unback::common {
namespace {

std::string shortest_real(double v, bool wide) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char sci[64];
  const auto to_sci = [&](auto x) { return std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific); };
  const auto r = wide ? to_sci(v) : to_sci(static_cast<float>(v));
  const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = s.find('e');
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(s);  // to_chars writes at least two exponent digits
  char fixed[512];
  const auto to_fixed = [&](auto x) { return std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed); };
  const auto f = wide ? to_fixed(v) : to_fixed(static_cast<float>(v));
  return std::string(fixed, f.ptr);
}

std::string date_text(const plist::Date& d) {
  using namespace std::chrono;
  const auto local = floor<seconds>(d.instant) + seconds(d.zone_offset_seconds);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(local - day);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string bytes_text(const Bytes& bytes) {
  if (bytes.empty()) return "";
  std::string valid;
  const std::string_view s = as_chars(bytes);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      i += ill_formed_utf8_length(s, i);
      continue;
    }
    valid.append(s.substr(i, n));
    i += n;
  }
  const std::string_view text = trim_unicode_space(valid);
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
  });
  if (control) return fmt::format("[{} bytes]", bytes.size());
  return std::string(text);
}

// The untrimmed text form of a value inside a list or a dictionary.
std::string default_form(const plist::Value& v) {
  using K = plist::Value::Kind;
  switch (v.kind()) {
    case K::kString:
      return v.as<plist::String>().value;
    case K::kInteger: {
      const auto& i = v.as<plist::Integer>();
      return i.is_signed ? std::to_string(i.as_signed()) : std::to_string(i.value);
    }
    case K::kReal:
      return shortest_real(v.as<plist::Real>().value, v.as<plist::Real>().wide);
    case K::kBoolean:
      return v.as<plist::Boolean>().value ? "true" : "false";
    case K::kUid:
      return std::to_string(v.as<plist::Uid>().value);
    case K::kDate:
      return date_text(v.as<plist::Date>());
    case K::kData: {
      const Bytes& b = v.as<plist::Data>().value;
      std::string out = "[";
      for (std::size_t i = 0; i < b.size(); ++i) out += (i ? " " : "") + std::to_string(b[i]);
      return out + "]";
    }
    case K::kArray: {
      std::string out = "[";
      const auto& items = v.as<plist::Array>().items;
      for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + default_form(items[i]);
      return out + "]";
    }
    case K::kDictionary:
    default: {
      const auto& d = v.as<plist::Dictionary>();
      std::vector<std::size_t> order(d.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.entries[a].key < d.entries[b].key; });
      std::string out = "map[";
      for (std::size_t i = 0; i < order.size(); ++i)
        out += (i ? " " : "") + d.entries[order[i]].key.str() + ":" + default_form(d.entries[order[i]].value);
      return out + "]";
    }
  }
}

}  // namespace

std::string format_display_value(const plist::Value* value) {
  if (value == nullptr) return "";
  if (const auto* d = value->get_if<plist::Data>()) return bytes_text(d->value);
  return std::string(trim_unicode_space(default_form(*value)));
}

std::string keychain_attribute_text(const plist::Value* value, const BytesText& bytes_text) {
  if (value == nullptr) return "";
  if (const auto* d = value->get_if<plist::Data>()) return bytes_text ? bytes_text(d->value) : std::string();
  return format_display_value(value);
}

}  // namespace tobrin::unback::common
