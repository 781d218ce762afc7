#include "services/devices/json_value.h"

#include <chrono>
#include <cmath>

#include "base/base64.h"

namespace tobrin::services::devices {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

nlohmann::ordered_json plist_to_json(const plist::Value& v, DataForm data) {
  using J = nlohmann::ordered_json;
  switch (v.kind()) {
    case plist::Value::Kind::kDictionary: {
      J o = J::object();
      const auto& d = v.as<plist::Dictionary>();
      for (std::size_t i = 0; i < d.size(); ++i) o[valid_utf8(d.entries[i].key)] = plist_to_json(d.entries[i].value, data);
      return o;
    }
    case plist::Value::Kind::kArray: {
      J a = J::array();
      for (const auto& item : v.as<plist::Array>().items) a.push_back(plist_to_json(item, data));
      return a;
    }
    case plist::Value::Kind::kString:
      return valid_utf8(v.as<plist::String>().value);
    case plist::Value::Kind::kInteger: {
      const auto& i = v.as<plist::Integer>();
      if (i.is_signed) return i.as_signed();
      return i.value;
    }
    case plist::Value::Kind::kReal: {
      double d = v.as<plist::Real>().value;
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case plist::Value::Kind::kBoolean:
      return v.as<plist::Boolean>().value;
    case plist::Value::Kind::kUid:
      return v.as<plist::Uid>().value;
    case plist::Value::Kind::kData: {
      const Bytes& b = v.as<plist::Data>().value;
      if (data == DataForm::kBase64) return base64_encode(ByteView(b));
      J a = J::array();
      for (std::uint8_t x : b) a.push_back(x);
      return a;
    }
    case plist::Value::Kind::kDate: {
      auto secs = std::chrono::floor<std::chrono::seconds>(v.as<plist::Date>().instant);
      auto days = std::chrono::floor<std::chrono::days>(secs);
      std::chrono::year_month_day ymd{days};
      std::chrono::hh_mm_ss hms{secs - days};
      char buf[40];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                    static_cast<long>(hms.seconds().count()));
      return std::string(buf);
    }
  }
  return nullptr;
}

}  // namespace tobrin::services::devices
