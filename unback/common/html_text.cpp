#include "unback/common/html_text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tobrin::unback::common {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The bytes append_html_escaped replaces.
constexpr std::array<bool, 256> kReplaced = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'&', '\'', '<', '>', '"', '\n'}) table[c] = true;
  return table;
}();

// Whether any of eight bytes is one of them, tested a word at a time: a byte
// equal to `c` is a zero byte of the word xor c, and the borrow of a zero
// byte reaches the top bit of the word's lane.
bool any_replaced(const char* eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, eight, sizeof word);
  const auto has = [&](unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
  };
  return (has('&') | has('\'') | has('<') | has('>') | has('"') | has('\n')) != 0;
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text, std::string_view newline) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size() && !any_replaced(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kReplaced[c]) continue;
    std::string_view entity;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&#39;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&#34;"; break;
      default: entity = newline; break;
    }
    out.append(text, plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  out.append(text, plain);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

std::string html_link(std::string_view relative_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : relative_path) {
    if (c == '/' || unreserved(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return html_escape(encoded);
}

}  // namespace tobrin::unback::common
