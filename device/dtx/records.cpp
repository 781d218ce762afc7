// Text forms of the archived records and the default text of a dynamic value.
#include <uuid/uuid.h>

#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/strings.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/dynamic.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {
namespace {

template <class T>
std::string number_text(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void append_list_text(std::string& out, const List& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += general_text(items[i]);
  }
  out.push_back(']');
}

void append_dict_text(std::string& out, const Dict& d) {
  out.push_back('{');
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) out += ", ";
    out += d.keys()[i];
    out += ": ";
    out += general_text(d.values()[i]);
  }
  out.push_back('}');
}

std::string list_text(const List& items) {
  std::string out;
  append_list_text(out, items);
  return out;
}

std::string dict_text(const Dict& d) {
  std::string out;
  append_dict_text(out, d);
  return out;
}

}  // namespace

std::string general_text(const Dynamic& v) {
  using K = Dynamic::Kind;
  switch (v.kind()) {
    case K::kAbsent: return "<absent>";
    case K::kBool: return v.as<bool>() ? "true" : "false";
    case K::kInt32: return number_text(v.as<std::int32_t>());
    case K::kInt64: return number_text(v.as<std::int64_t>());
    case K::kUint32: return number_text(v.as<std::uint32_t>());
    case K::kUint64: return number_text(v.as<std::uint64_t>());
    case K::kFloat32: return number_text(v.as<float>());
    case K::kFloat64: return number_text(v.as<double>());
    case K::kString: return v.as<std::string>();
    case K::kBytes: return "<" + hex_lower(v.as<Bytes>()) + ">";
    case K::kList: return list_text(v.as<List>());
    case K::kDict: return dict_text(v.as<Dict>());
    case K::kUid: return "UID(" + number_text(v.as<PlistUID>().value) + ")";
    case K::kStringList: {
      List items(v.as<StringList>().Values.begin(), v.as<StringList>().Values.end());
      return list_text(items);
    }
    case K::kNSError: return v.as<NSError>().text();
    case K::kNSDate: return v.as<NSDate>().text();
    case K::kNSUUID: return v.as<NSUUID>().text();
    case K::kNSURL: return std::string(words::kFileUrlPrefix) + v.as<NSURL>().Path;
    case K::kNSValue: return v.as<NSValue>().NSRectval;
    case K::kNSNull: return "<null>";
    case K::kArchiveArray: return list_text(v.as<ArchiveArray>().Values);
    case K::kArchiveValueList: return list_text(v.as<ArchiveValueList>().Values);
    case K::kArchiveObjectList: return list_text(v.as<ArchiveObjectList>().Objects);
    case K::kArchiveDictionary: return dict_text(v.as<ArchiveDictionary>().Dict);
    case K::kTapMessage: return dict_text(v.as<TapMessage>().DTTapMessagePlist);
    case K::kClusterInfo:
      return "cluster " + number_text(v.as<ClusterInfo>().ClusterID) + " flags " +
             number_text(v.as<ClusterInfo>().ClusterFlags);
    case K::kXCTCapabilities: return dict_text(v.as<XCTCapabilities>().CapabilitiesDictionary);
    default: return "<" + std::string(v.type_name()) + ">";
  }
}

std::optional<std::string> value_text(const Dynamic& v) {
  if (v.absent()) return std::nullopt;
  std::string t = general_text(v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string error_text(const Dynamic& v) {
  if (const auto* e = v.get_if<NSError>()) return e->text();
  return value_text(v).value_or(std::string());
}

std::string NSError::text() const {
  const std::string code = number_text(ErrorCode);
  std::string out;
  if (const Dynamic* headline = UserInfo.find(words::kLocalizedDescriptionKey)) {
    out = value_text(*headline).value_or(std::string()) + " (" + Domain + " error " + code + ")";
  } else {
    out = Domain + " error " + code;
  }
  if (const Dynamic* detail = UserInfo.find(words::kLocalizedFailureReasonKey)) {
    if (auto t = value_text(*detail)) out += ": " + *t;
  }
  if (const Dynamic* note = UserInfo.find(words::kLocalizedRecoverySuggestionKey)) {
    if (auto t = value_text(*note)) out += " (" + *t + ")";
  }
  if (const Dynamic* underlying = UserInfo.find(words::kUnderlyingErrorKey)) {
    std::string t = error_text(*underlying);
    if (!t.empty()) out += "; underlying error: " + t;
  }
  return out;
}

NSDate NSDate::in_local_zone(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  NSDate d;
  d.Timestamp = t;
  const std::time_t secs =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  std::tm tm{};
  if (localtime_r(&secs, &tm) != nullptr) {
    d.zone_offset_seconds = static_cast<std::int32_t>(tm.tm_gmtoff);
    d.zone_abbreviation = tm.tm_zone != nullptr ? tm.tm_zone : "";
  } else {
    d.zone_abbreviation = "UTC";
  }
  return d;
}

std::string NSDate::text() const {
  using namespace std::chrono;
  const auto local = Timestamp + seconds(zone_offset_seconds);
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const auto in_day = local - day;  // non-negative
  const auto secs = duration_cast<seconds>(in_day);
  const auto frac = (in_day - secs).count();  // nanoseconds
  const hh_mm_ss<seconds> hms{secs};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(frac));
    std::string digits = f;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  const int off = zone_offset_seconds;
  const int abs_off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, " %c%02d%02d ", off < 0 ? '-' : '+', abs_off / 3600, abs_off % 3600 / 60);
  out += buf;
  out += zone_abbreviation;
  return out;
}

std::string NSUUID::text() const {
  if (bytes.size() == 16) {
    char buf[37];
    uuid_unparse_lower(bytes.data(), buf);
    return std::string(buf, 36);
  }
  return hex_lower(bytes);
}

}  // namespace tobrin::device::dtx
