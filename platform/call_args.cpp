#include "platform/call_args.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kEnd = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// The index just past the closing quote of the text that opens at s[i], or
// kEnd when it does not close. Escapes are only skipped here, not checked.
std::size_t text_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kEnd;
}

// The end of the value that starts at s[i] and is not a text: the ',' or
// ']' that follows it outside any text or bracket, or kEnd. Whether the
// value is well formed is left to the parser.
std::size_t value_end(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = text_end(s, i);
      if (i == kEnd) return kEnd;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    }
    if (c == ',' && depth == 0) return i;
    ++i;
  }
  return kEnd;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  if (s.size() - i < 4) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text between the quotes (`raw`) unescaped, as JSON has it: no raw
// control character, well-formed UTF-8, a high surrogate escape only with
// its low one. nullopt for anything else.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());  // unescaping never lengthens a text
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t run = i;
    while (run < raw.size()) {
      const auto b = static_cast<unsigned char>(raw[run]);
      if (b < 0x20 || b == '\\' || b >= 0x80) break;
      ++run;
    }
    out.append(raw.substr(i, run - i));
    i = run;
    if (i == raw.size()) break;
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x20) return std::nullopt;
    if (b >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = decode_utf8(raw, i, cp);
      if (n == 0) return std::nullopt;
      out.append(raw.substr(i, n));
      i += n;
      continue;
    }
    // A backslash: text_end saw to it that something follows.
    if (++i == raw.size()) return std::nullopt;
    const char e = raw[i++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        long cp = hex4(raw, i);
        if (cp < 0) return std::nullopt;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (raw.size() - i < 6 || raw[i] != '\\' || raw[i + 1] != 'u') return std::nullopt;
          const long low = hex4(raw, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool starts_value(char c) {
  return c == '[' || c == '{' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

}  // namespace

// The array is split at its top level here, and only its other values go
// to nlohmann: its lexer collects a text by appending, and while that buffer
// grows it holds the text twice.
std::optional<nlohmann::json> parse_call_args(std::string_view body) {
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  std::size_t i = skip_space(body, 0);
  if (i == body.size() || body[i] != '[') return std::nullopt;
  Json args = Json::array();
  auto& items = args.get_ref<Json::array_t&>();
  i = skip_space(body, i + 1);
  if (i < body.size() && body[i] == ']') {
    i = skip_space(body, i + 1);
    return i == body.size() ? std::optional<Json>(std::move(args)) : std::nullopt;
  }
  while (true) {
    if (i == body.size()) return std::nullopt;
    if (body[i] == '"') {
      const std::size_t end = text_end(body, i);
      if (end == kEnd) return std::nullopt;
      auto text = unescape(body.substr(i + 1, end - i - 2));
      if (!text) return std::nullopt;
      items.emplace_back(std::move(*text));
      i = end;
    } else {
      if (!starts_value(body[i])) return std::nullopt;
      const std::size_t end = value_end(body, i);
      if (end == kEnd) return std::nullopt;
      Json v = Json::parse(body.substr(i, end - i), nullptr, false);
      if (v.is_discarded()) return std::nullopt;
      items.push_back(std::move(v));
      i = end;
    }
    i = skip_space(body, i);
    if (i == body.size()) return std::nullopt;
    if (body[i] == ']') break;
    if (body[i] != ',') return std::nullopt;
    i = skip_space(body, i + 1);
  }
  i = skip_space(body, i + 1);
  if (i != body.size()) return std::nullopt;
  return std::optional<Json>(std::move(args));
}

}  // namespace tobrin::platform
