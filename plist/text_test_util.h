// Test helpers for the XML and text forms: a compact, exact rendering of a
// value tree so that tables of cases can state expected trees as text.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/bytes.h"
#include "base/io.h"
#include "plist/value.h"

namespace tobrin::plist::testing {

// {k:v,...}  [v,...]  s"text"  i-5 (signed)  u5 (unsigned)  r1.5 / f1.5 (narrow)
// T F  uid7  <0a0b>  @<nanoseconds since 1970>
inline std::string describe(const Value& v) {
  // Containers call describe again for each child, so the result nests the same way as the tree.
  std::string out;
  switch (v.kind()) {
    case Value::Kind::kDictionary: {
      const auto& d = v.as<Dictionary>();
      out = "{";
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (i) out += ",";
        out += d.keys[i] + ":" + describe(d.values[i]);
      }
      return out + "}";
    }
    case Value::Kind::kArray: {
      out = "[";
      bool first = true;
      for (const Value& item : v.as<Array>().items) {
        if (!first) out += ",";
        first = false;
        out += describe(item);
      }
      return out + "]";
    }
    case Value::Kind::kString: return "s\"" + v.as<String>().value + "\"";
    case Value::Kind::kInteger: {
      const auto& i = v.as<Integer>();
      // The letter follows the stored flag, not the sign. Integer::from_signed sets the flag for
      // negative numbers only, so make_int(-5) gives "i-5" but make_int(5) gives "u5".
      return i.is_signed ? "i" + std::to_string(i.as_signed()) : "u" + std::to_string(i.value);
    }
    case Value::Kind::kReal: {
      const auto& r = v.as<Real>();
      char buf[64];
      // Seventeen significant digits tell any two different finite doubles apart, so 0.1 appears
      // as "r0.10000000000000001" while 1.5 stays "r1.5".
      std::snprintf(buf, sizeof buf, "%.17g", r.value);
      return (r.wide ? "r" : "f") + std::string(buf);
    }
    case Value::Kind::kBoolean: return v.as<Boolean>().value ? "T" : "F";
    case Value::Kind::kUid: return "uid" + std::to_string(v.as<Uid>().value);
    case Value::Kind::kData: {
      static constexpr char kHex[] = "0123456789abcdef";
      out = "<";
      for (std::uint8_t b : v.as<Data>().value) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return out + ">";
    }
    case Value::Kind::kDate:
      // The zone offset is left out, so two dates at the same instant in different zones render
      // alike.
      return "@" + std::to_string(v.as<Date>().instant.time_since_epoch().count());
  }
  return "?";
}

inline Value dict(std::initializer_list<std::pair<std::string, Value>> entries) {
  Dictionary d;
  // Entries are added in the order given and duplicates are kept, so a test can pass unsorted
  // keys. An initializer list holds const elements, hence the copies.
  for (const auto& [k, v] : entries) d.add(k, v);
  return Value(std::move(d));
}
inline Value array(std::initializer_list<Value> items) { return Value(Array{std::vector<Value>(items)}); }
inline Value date_at(std::int64_t seconds_since_1970) {
  Date d;
  // Whole seconds widen to nanoseconds without rounding; a 64-bit nanosecond count reaches only
  // about 292 years either side of 1970. The zone offset stays 0.
  d.instant = std::chrono::sys_time<std::chrono::nanoseconds>{std::chrono::seconds{seconds_since_1970}};
  return Value(d);
}
// A plain literal turns into a view that ends at its first NUL, so data containing a zero byte
// needs a view with an explicit length.
inline Value bytes_value(std::string_view s) { return make_data(Bytes(s.begin(), s.end())); }

inline ByteView view(std::string_view s) { return as_bytes(s); }

// A writer that accepts `limit` bytes, then fails every write.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::size_t limit) : limit_(limit) {}
  Result<void> write(ByteView data) override {
    ++calls;
    // A piece is taken whole or not at all: one that would cross the limit leaves `received` as it
    // was, though `calls` has already counted it.
    if (received.size() + data.size() > limit_) return fail("disk full");
    received.append(as_chars(data));
    return {};
  }
  std::string received;
  int calls = 0;

 private:
  std::size_t limit_;
};

}  // namespace tobrin::plist::testing
