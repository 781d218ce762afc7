// Test helpers for the XML and text forms: a compact, exact rendering of a
// value tree so that tables of cases can state expected trees as text.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/bytes.h"
#include "base/io.h"
#include "plist/value.h"

namespace tobrin::plist::testing {

// {k:v,...}  [v,...]  s"text"  i-5 (signed)  u5 (unsigned)  r1.5 / f1.5 (narrow)
// T F  uid7  <0a0b>  @<nanoseconds since 1970>
inline std::string describe(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Value::Kind::kDictionary: {
      const auto& d = v.as<Dictionary>();
      out = "{";
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (i) out += ",";
        out += d.entries[i].key.str() + ":" + describe(d.entries[i].value);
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
      return i.is_signed ? "i" + std::to_string(i.as_signed()) : "u" + std::to_string(i.value);
    }
    case Value::Kind::kReal: {
      const auto& r = v.as<Real>();
      char buf[64];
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
      return "@" + std::to_string(v.as<Date>().instant.time_since_epoch().count());
  }
  return "?";
}

// describe() with every dictionary's entries in byte order of their keys, to
// compare trees whatever order a writer chose.
inline std::string describe_sorted(const Value& v) {
  if (const auto* d = v.get_if<Dictionary>()) {
    std::vector<std::size_t> order(d->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d->entries[a].key < d->entries[b].key; });
    std::string out = "{";
    for (std::size_t i : order) out += (out.size() > 1 ? "," : "") + d->entries[i].key.str() + ":" + describe_sorted(d->entries[i].value);
    return out + "}";
  }
  if (const auto* a = v.get_if<Array>()) {
    std::string out = "[";
    for (const Value& item : a->items) out += (out.size() > 1 ? "," : "") + describe_sorted(item);
    return out + "]";
  }
  return describe(v);
}

inline Value dict(std::initializer_list<std::pair<std::string, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.add(k, v);
  return Value(std::move(d));
}
inline Value array(std::initializer_list<Value> items) { return Value(Array{std::vector<Value>(items)}); }
inline Value date_at(std::int64_t seconds_since_1970) {
  Date d;
  d.instant = std::chrono::sys_time<std::chrono::nanoseconds>{std::chrono::seconds{seconds_since_1970}};
  return Value(d);
}
inline Value bytes_value(std::string_view s) { return make_data(Bytes(s.begin(), s.end())); }

inline ByteView view(std::string_view s) { return as_bytes(s); }

// A random tree of every node kind, for round trips. Texts are drawn from
// `texts`; arrays never hold the empty text (the text forms drop it) and no
// dictionary has the single key "CF$UID" (readers turn it into a UID).
inline Value random_tree(std::mt19937& rng, const std::vector<std::string>& texts, int depth = 0) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto text = [&] {
    std::string t;
    for (std::size_t n = pick(4); n > 0; --n) t += texts[pick(texts.size())];
    return t;
  };
  std::size_t kind = depth >= 5 ? 2 + pick(8) : pick(10);
  switch (kind) {
    case 0: {
      Dictionary d;
      for (std::size_t n = pick(5); n > 0; --n) {
        std::string k = text();
        if (d.find(k) == nullptr && k != "CF$UID") d.add(std::move(k), random_tree(rng, texts, depth + 1));
      }
      return Value(std::move(d));
    }
    case 1: {
      Array a;
      for (std::size_t n = pick(5); n > 0; --n) {
        Value v = random_tree(rng, texts, depth + 1);
        if (const String* s = v.get_if<String>(); s != nullptr && s->value.empty()) continue;
        a.items.push_back(std::move(v));
      }
      return Value(std::move(a));
    }
    case 2: return make_string(text());
    case 3: return make_int(static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 65536 * 16384);
    case 4: return make_uint((std::uint64_t{rng()} << 32) | rng());
    case 5: {
      std::uint64_t bits = (std::uint64_t{rng()} << 32) | rng();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v) || v == 0) v = static_cast<double>(rng()) / 7.0;
      return make_real(v);
    }
    case 6: return make_bool(rng() % 2 == 0);
    case 7: return Value(Uid{(std::uint64_t{rng()} << 32) | rng()});
    case 8: {
      Bytes b(pick(70));
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      return make_data(std::move(b));
    }
    default: return date_at(static_cast<std::int64_t>(rng() % 8000000000ull) - 4000000000);
  }
}

// A writer that accepts `limit` bytes, then fails every write.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::size_t limit) : limit_(limit) {}
  Result<void> write(ByteView data) override {
    ++calls;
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
