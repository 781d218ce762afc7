#include "services/monitor/json_reader.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace tobrin::services::monitor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// What may follow a number.
bool ends_number(int c) { return c < 0 || is_space(static_cast<char>(c)) || c == ',' || c == ']' || c == '}' || c == ':'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

JsonReader::JsonReader(File& file, std::size_t buffer_size) : file_(file), buf_(buffer_size, '\0') {}

Error JsonReader::error(std::string_view what) const {
  return Error("json: offset " + std::to_string(offset()) + ": " + std::string(what), ErrorKind::kMalformed);
}

Result<bool> JsonReader::fill() {
  if (pos_ < end_) return true;
  if (eof_) return false;
  consumed_ += end_;
  pos_ = end_ = 0;
  std::size_t n = TRY(file_.read(buf_.data(), buf_.size()));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ = n;
  return true;
}

Result<bool> JsonReader::ensure(std::size_t n) {
  if (end_ - pos_ >= n) return true;
  if (eof_) return false;
  // Keep what is left at the front and read on behind it.
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  consumed_ += pos_;
  end_ -= pos_;
  pos_ = 0;
  if (buf_.size() < n) buf_.resize(n);
  while (end_ < n) {
    std::size_t got = TRY(file_.read(buf_.data() + end_, buf_.size() - end_));
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
  }
  return true;
}

Result<int> JsonReader::get() {
  if (pos_ == end_ && !TRY(fill())) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

Result<char> JsonReader::peek_refill() {
  for (;;) {
    if (pos_ == end_ && !TRY(fill())) return fail(error("unexpected end of the file"));
    while (pos_ < end_ && is_space(buf_[pos_])) ++pos_;
    if (pos_ < end_) return buf_[pos_];
  }
}

Result<void> JsonReader::expect_slow(char c) {
  char got = TRY(peek());
  if (got != c) return fail(error(std::string("expected '") + c + "', found " + TRY(describe_next())));
  ++pos_;
  return {};
}

Result<std::string> JsonReader::describe_next() {
  char c = TRY(peek());
  if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') return std::string(1, c);
  std::size_t n = 1;
  while (pos_ + n < end_ && n < 40 && (c == '"' || !ends_number(static_cast<unsigned char>(buf_[pos_ + n])))) {
    if (c == '"' && buf_[pos_ + n] == '"') {
      ++n;
      break;
    }
    ++n;
  }
  return buf_.substr(pos_, n);
}

Result<void> JsonReader::read_string_into(std::string* out) {
  ++pos_;  // the opening quote, seen by peek()
  for (;;) {
    std::size_t i = pos_;
    while (i < end_) {
      auto c = static_cast<unsigned char>(buf_[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    if (out != nullptr) out->append(buf_, pos_, i - pos_);
    pos_ = i;
    if (pos_ == end_) {
      if (!TRY(fill())) return fail(error("unterminated string"));
      continue;
    }
    auto c = static_cast<unsigned char>(buf_[pos_++]);
    if (c == '"') return {};
    if (c < 0x20) return fail(error("control character in a string"));
    int e = TRY(get());
    switch (e) {
      case '"': case '\\': case '/':
        if (out != nullptr) out->push_back(static_cast<char>(e));
        continue;
      case 'b': if (out != nullptr) out->push_back('\b'); continue;
      case 'f': if (out != nullptr) out->push_back('\f'); continue;
      case 'n': if (out != nullptr) out->push_back('\n'); continue;
      case 'r': if (out != nullptr) out->push_back('\r'); continue;
      case 't': if (out != nullptr) out->push_back('\t'); continue;
      case 'u': break;
      default: return fail(error("bad escape in a string"));
    }
    auto unit = [&]() -> Result<std::uint32_t> {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        int h = hex_value(TRY(get()));
        if (h < 0) return fail(error("bad \\u escape in a string"));
        v = v << 4 | static_cast<std::uint32_t>(h);
      }
      return v;
    };
    std::uint32_t cp = TRY(unit());
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate joins a following low one; alone it stands for
      // U+FFFD and what follows is read on its own.
      std::uint32_t joined = kReplacement;
      if (TRY(ensure(6)) && buf_[pos_] == '\\' && buf_[pos_ + 1] == 'u') {
        std::size_t at = pos_;
        pos_ += 2;
        std::uint32_t low = TRY(unit());
        if (low >= 0xDC00 && low <= 0xDFFF) {
          joined = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
          pos_ = at;
        }
      }
      cp = joined;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (out != nullptr) append_utf8(*out, static_cast<char32_t>(cp));
  }
}

Result<std::string> JsonReader::read_string() {
  char c = TRY(peek());
  if (c != '"') return fail(error("expected a string, found " + TRY(describe_next())));
  std::string out;
  TRY(read_string_into(&out));
  return out;
}

namespace {

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool valid_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

Result<void> JsonReader::read_number_into(std::string* out) {
  // Most numbers end inside the buffer: checked and taken in one piece.
  std::size_t end = pos_;
  while (end < end_ && is_number_char(buf_[end])) ++end;
  if (end < end_) {
    std::string_view text(buf_.data() + pos_, end - pos_);
    if (!valid_number(text) || !ends_number(static_cast<unsigned char>(buf_[end]))) return fail(error("bad number"));
    if (out != nullptr) out->append(text);
    pos_ = end;
    return {};
  }
  auto take = [&](int c) {
    if (out != nullptr) out->push_back(static_cast<char>(c));
    ++pos_;
  };
  auto next = [&]() -> Result<int> {
    if (pos_ == end_ && !TRY(fill())) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  };
  auto bad = [&]() { return fail(error("bad number")); };
  int c = TRY(next());
  if (c == '-') {
    take(c);
    c = TRY(next());
  }
  if (c == '0') {
    take(c);
    c = TRY(next());
  } else if (is_digit(c)) {
    while (is_digit(c)) {
      take(c);
      c = TRY(next());
    }
  } else {
    return bad();
  }
  if (c == '.') {
    take(c);
    c = TRY(next());
    if (!is_digit(c)) return bad();
    while (is_digit(c)) {
      take(c);
      c = TRY(next());
    }
  }
  if (c == 'e' || c == 'E') {
    take(c);
    c = TRY(next());
    if (c == '+' || c == '-') {
      take(c);
      c = TRY(next());
    }
    if (!is_digit(c)) return bad();
    while (is_digit(c)) {
      take(c);
      c = TRY(next());
    }
  }
  if (!ends_number(c)) return bad();
  return {};
}

Result<void> JsonReader::read_literal(std::string_view word) {
  for (char w : word) {
    int c = TRY(get());
    if (c != static_cast<unsigned char>(w)) return fail(error("bad literal, expected " + std::string(word)));
  }
  if (pos_ == end_ && !TRY(fill())) return {};
  if (!ends_number(static_cast<unsigned char>(buf_[pos_]))) return fail(error("bad literal, expected " + std::string(word)));
  return {};
}

Result<bool> JsonReader::next_item(bool& first, char close) {
  char c = TRY(peek());
  if (c == close) {
    ++pos_;
    return false;
  }
  if (!first) TRY(expect(','));
  first = false;
  return true;
}

Result<bool> JsonReader::next_member(bool& first, std::string& key) {
  if (!TRY(next_item(first, '}'))) return false;
  key = TRY(read_string());
  TRY(expect(':'));
  return true;
}

Result<bool> JsonReader::next_element(bool& first) { return next_item(first, ']'); }

Result<JsonValue> JsonReader::read_value() { return read_value_at(0); }
Result<void> JsonReader::skip_value() { return skip_value_at(0); }

Result<JsonValue> JsonReader::read_value_at(int depth) {
  char c = TRY(peek());
  switch (c) {
    case '{': {
      if (depth >= kMaxJsonDepth) return fail(error("nesting deeper than " + std::to_string(kMaxJsonDepth)));
      ++pos_;
      JsonValue::Object members;
      bool first = true;
      std::string key;
      while (TRY(next_member(first, key))) members.emplace_back(std::move(key), TRY(read_value_at(depth + 1)));
      return JsonValue::object(std::move(members));
    }
    case '[': {
      if (depth >= kMaxJsonDepth) return fail(error("nesting deeper than " + std::to_string(kMaxJsonDepth)));
      ++pos_;
      JsonValue::Array items;
      bool first = true;
      while (TRY(next_element(first))) items.push_back(TRY(read_value_at(depth + 1)));
      return JsonValue::array(std::move(items));
    }
    case '"': {
      std::string text;
      TRY(read_string_into(&text));
      return JsonValue::string(std::move(text));
    }
    case 't': TRY(read_literal("true")); return JsonValue::boolean(true);
    case 'f': TRY(read_literal("false")); return JsonValue::boolean(false);
    case 'n': TRY(read_literal("null")); return JsonValue();
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
        std::string text;
        TRY(read_number_into(&text));
        return JsonValue::number(std::move(text));
      }
      return fail(error("unexpected " + TRY(describe_next())));
  }
}

Result<void> JsonReader::skip_value_at(int depth) {
  char c = TRY(peek());
  switch (c) {
    case '{': {
      if (depth >= kMaxJsonDepth) return fail(error("nesting deeper than " + std::to_string(kMaxJsonDepth)));
      ++pos_;
      bool first = true;
      for (;;) {
        char d = TRY(peek());
        if (d == '}') {
          ++pos_;
          return {};
        }
        if (!first) TRY(expect(','));
        first = false;
        if (TRY(peek()) != '"') return fail(error("expected a string, found " + TRY(describe_next())));
        TRY(read_string_into(nullptr));
        TRY(expect(':'));
        TRY(skip_value_at(depth + 1));
      }
    }
    case '[': {
      if (depth >= kMaxJsonDepth) return fail(error("nesting deeper than " + std::to_string(kMaxJsonDepth)));
      ++pos_;
      bool first = true;
      while (TRY(next_element(first))) TRY(skip_value_at(depth + 1));
      return {};
    }
    case '"': return read_string_into(nullptr);
    case 't': return read_literal("true");
    case 'f': return read_literal("false");
    case 'n': return read_literal("null");
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) return read_number_into(nullptr);
      return fail(error("unexpected " + TRY(describe_next())));
  }
}

std::optional<std::uint64_t> pid_from_number_text(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace tobrin::services::monitor
