// Object decoders of the registry. A failure here ends the unarchive call
// (ArchiveReader::fail); nested dictionaries that do not decode are empty.
#include "device/dtx/record_decoders.h"

#include <cmath>

#include "device/dtx/dtx_words.h"

namespace tobrin::device::dtx {
namespace {

std::uint64_t unsigned_member(const plist::Dictionary& object, std::string_view key, ArchiveReader& r) {
  const plist::Value* v = object.find(key);
  const auto* i = v ? v->get_if<plist::Integer>() : nullptr;
  if (i == nullptr || i->is_signed) {
    r.fail("member \"" + std::string(key) + "\" is " + (v ? std::string(v->type_name()) : std::string("missing")) +
           ", not an unsigned integer");
  }
  return i->value;
}

const plist::Dictionary& referenced_dictionary(const plist::Dictionary& object, std::string_view key,
                                               ArchiveReader& r) {
  const plist::Value& entry = r.referenced(object.find(key), key);
  const auto* d = entry.get_if<plist::Dictionary>();
  if (d == nullptr) r.fail("member \"" + std::string(key) + "\" refers to " + std::string(entry.type_name()) + ", not an object");
  return *d;
}

Dict dictionary_or_empty(const plist::Dictionary& entry, ArchiveReader& r) {
  auto d = r.decode_dictionary(entry);
  return d ? std::move(*d) : Dict{};
}

}  // namespace

std::optional<std::int64_t> ns_time_to_unix_millis(double seconds_since_2001) {
  // Nanoseconds since the epoch must fit in 64 bits.
  constexpr double kLimit = 9223372036854.0;
  const double m = seconds_since_2001 * 1000.0 + static_cast<double>(words::kReferenceDateUnixMillis);
  if (!std::isfinite(m) || m <= -(kLimit + 1.0) || m >= kLimit + 1.0) return std::nullopt;
  const auto millis = static_cast<std::int64_t>(m);  // truncates toward zero; in range
  if (millis > static_cast<std::int64_t>(kLimit) || millis < -static_cast<std::int64_t>(kLimit)) return std::nullopt;
  return millis;
}

Dynamic decode_tap_message(const plist::Dictionary& object, ArchiveReader& r) {
  const plist::Dictionary& entry = referenced_dictionary(object, words::kTapMessageKey, r);
  return TapMessage{dictionary_or_empty(entry, r)};
}

Dynamic decode_cluster_info(const plist::Dictionary& object, ArchiveReader& r) {
  ClusterInfo info;
  info.ClusterID = unsigned_member(object, words::kClusterIdKey, r);
  info.ClusterFlags = unsigned_member(object, words::kClusterFlagsKey, r);
  return info;
}

Dynamic decode_ns_error(const plist::Dictionary& object, ArchiveReader& r) {
  NSError e;
  e.ErrorCode = unsigned_member(object, words::kErrorCodeKey, r);
  const plist::Value& domain = r.referenced(object.find(words::kErrorDomainKey), words::kErrorDomainKey);
  if (!domain.is<plist::String>()) r.fail("error domain is " + std::string(domain.type_name()) + ", not text");
  e.Domain = domain.as<plist::String>().value;
  e.UserInfo = dictionary_or_empty(referenced_dictionary(object, words::kErrorUserInfoKey, r), r);
  return e;
}

Dynamic decode_ns_date(const plist::Dictionary& object, ArchiveReader& r) {
  const plist::Value* v = object.find(words::kTimeKey);
  const auto* real = v ? v->get_if<plist::Real>() : nullptr;
  if (real == nullptr || !real->wide) {
    r.fail("member \"" + std::string(words::kTimeKey) + "\" is " +
           (v ? (real ? std::string("a 4-byte real") : std::string(v->type_name())) : std::string("missing")) +
           ", not an 8-byte real");
  }
  const auto millis = ns_time_to_unix_millis(real->value);
  if (!millis) r.fail("date " + std::to_string(real->value) + " is outside the clock's range");
  return NSDate::in_local_zone(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(*millis)));
}

Dynamic decode_ns_null(const plist::Dictionary&, ArchiveReader&) { return NSNull{}; }

Dynamic decode_data(const plist::Dictionary& object, ArchiveReader& r) {
  const plist::Value* v = object.find(words::kDataKey);
  if (v != nullptr && v->is<plist::Data>()) return Dynamic(r.data_of(v->as<plist::Data>()));
  return Dynamic(Bytes{});
}

Dynamic decode_ns_value(const plist::Dictionary& object, ArchiveReader& r) {
  NSValue value;
  const plist::Value& rect = r.referenced(object.find(words::kRectKey), words::kRectKey);
  if (const auto* s = rect.get_if<plist::String>()) value.NSRectval = s->value;
  value.NSSpecial = unsigned_member(object, words::kSpecialKey, r);
  return value;
}

Dynamic decode_ns_uuid(const plist::Dictionary& object, ArchiveReader& r) {
  const plist::Value* v = object.find(words::kUuidBytesKey);
  if (v == nullptr || !v->is<plist::Data>()) {
    r.fail("member \"" + std::string(words::kUuidBytesKey) + "\" is " +
           (v ? std::string(v->type_name()) : std::string("missing")) + ", not inline data");
  }
  return NSUUID{v->as<plist::Data>().value};
}

}  // namespace tobrin::device::dtx
