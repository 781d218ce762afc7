#include "base/base64.h"

#include <algorithm>
#include <array>

namespace tobrin {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_base64_values() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kBase64[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr std::array<std::int8_t, 256> kBase64Values = make_base64_values();
int base64_value(char c) { return kBase64Values[static_cast<std::uint8_t>(c)]; }

}  // namespace

std::size_t base64_encode_chunk(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kBase64[v >> 18];
    out[o++] = kBase64[(v >> 12) & 63];
    out[o++] = kBase64[(v >> 6) & 63];
    out[o++] = kBase64[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out[o++] = kBase64[v >> 18];
    out[o++] = kBase64[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[o++] = kBase64[v >> 18];
    out[o++] = kBase64[(v >> 12) & 63];
    out[o++] = kBase64[(v >> 6) & 63];
    out[o++] = '=';
  }
  return o;
}

std::string base64_encode(ByteView data) {
  std::string out((data.size() + 2) / 3 * 4, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < data.size(); i += 57) {
    o += base64_encode_chunk(data.data() + i, std::min<std::size_t>(57, data.size() - i), out.data() + o);
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  auto bad = [](std::size_t offset) {
    return fail(Error("illegal base64 data at input byte " + std::to_string(offset), ErrorKind::kMalformed));
  };
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  while (i < text.size()) {
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      std::size_t at = i + static_cast<std::size_t>(k);
      if (at >= text.size()) return bad(at);
      char c = text[at];
      if (c == '=' && k >= 2) {
        // Padding ends the input: "xx==" or "xxx=".
        if (k == 2 && (at + 1 >= text.size() || text[at + 1] != '=')) return bad(at + 1);
        pads = 4 - k;
        if (at + static_cast<std::size_t>(pads) != text.size()) return bad(at + static_cast<std::size_t>(pads));
        for (int r = k; r < 4; ++r) v[r] = 0;
        break;
      }
      v[k] = base64_value(c);
      if (v[k] < 0) return bad(at);
    }
    std::uint32_t w = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(w >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(w));
    i += 4;
  }
  return out;
}

Result<Bytes> base64_decode_unpadded(std::string_view text) {
  if (auto pad = text.find('='); pad != std::string_view::npos)
    return fail(Error("illegal base64 data at input byte " + std::to_string(pad), ErrorKind::kMalformed));
  if (text.size() % 4 == 1)
    return fail(Error("illegal base64 data at input byte " + std::to_string(text.size()), ErrorKind::kMalformed));
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  return base64_decode(padded);
}

}  // namespace tobrin
