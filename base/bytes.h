// Big- and little-endian integer helpers over byte spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tobrin {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Reads an unsigned integer of N bytes (1..8) big-endian from p.
inline std::uint64_t load_be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
inline void store_be(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}
inline void store_le(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

template <class T>
  requires std::is_integral_v<T>
T load_be(const std::uint8_t* p) {
  return static_cast<T>(load_be(p, sizeof(T)));
}
template <class T>
  requires std::is_integral_v<T>
T load_le(const std::uint8_t* p) {
  return static_cast<T>(load_le(p, sizeof(T)));
}

template <class T>
  requires std::is_integral_v<T>
void append_be(Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_be(b, static_cast<std::uint64_t>(v), sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}
template <class T>
  requires std::is_integral_v<T>
void append_le(Bytes& out, T v) {
  std::uint8_t b[sizeof(T)];
  store_le(b, static_cast<std::uint64_t>(v), sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

inline void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void append(Bytes& out, std::string_view s) { append(out, as_bytes(s)); }

}  // namespace tobrin
