#include "device/instruments/values.h"

#include <cmath>

#include "device/dtx/value_text.h"

namespace tobrin::device::instruments {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

std::optional<double> real_of(const dtx::Dynamic& v) {
  if (const float* f = v.get_if<float>()) return static_cast<double>(*f);
  if (const double* d = v.get_if<double>()) return *d;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> to_uint64(const dtx::Dynamic& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i < 0 ? std::nullopt : std::optional<std::uint64_t>(*i);
  if (const auto* i = v.get_if<std::int64_t>()) return *i < 0 ? std::nullopt : std::optional<std::uint64_t>(*i);
  if (const auto* u = v.get_if<std::uint32_t>()) return *u;
  if (const auto* u = v.get_if<std::uint64_t>()) return *u;
  if (auto r = real_of(v)) {
    // -0.5 is refused as negative even though it truncates to 0.
    if (!std::isfinite(*r) || *r < 0 || *r >= kTwo64) return std::nullopt;
    return static_cast<std::uint64_t>(*r);
  }
  return std::nullopt;
}

std::optional<double> to_float64(const dtx::Dynamic& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return static_cast<double>(*i);
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* u = v.get_if<std::uint32_t>()) return static_cast<double>(*u);
  if (const auto* u = v.get_if<std::uint64_t>()) return static_cast<double>(*u);
  return real_of(v);
}

std::int64_t as_int64(const dtx::Dynamic& v) {
  if (auto u = to_uint64(v)) return static_cast<std::int64_t>(*u);
  if (auto r = to_float64(v)) {
    if (!std::isfinite(*r) || *r < -kTwo63 || *r >= kTwo63) return 0;
    return static_cast<std::int64_t>(*r);
  }
  return 0;
}

std::string describe(const dtx::Dynamic& v) {
  constexpr std::size_t kShown = 80;
  std::string text = dtx::general_text(v);
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return std::string(v.type_name()) + " " + text;
}

}  // namespace tobrin::device::instruments
