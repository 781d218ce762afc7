#include "server/json_members.h"

#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

namespace tobrin::server {
namespace {

constexpr int kMaxDepth = 256;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Result<std::vector<JsonMember>> top_object() {
    skip_space();
    if (peek() != '{') return error("expected an object");
    std::vector<JsonMember> members;
    TRY(object(0, &members));
    skip_space();
    if (pos_ != s_.size()) return error("text after the object");
    return members;
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  std::unexpected<Error> error(std::string_view what) const {
    return fail("json: " + std::string(what) + " at offset " + std::to_string(pos_), ErrorKind::kMalformed);
  }

  Result<void> value(int depth) {
    if (depth > kMaxDepth) return error("nested too deeply");
    switch (peek()) {
      case '{': return object(depth + 1, nullptr);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // Members are collected only for the outermost object.
  Result<void> object(int depth, std::vector<JsonMember>* members) {
    ++pos_;  // '{'
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return error("expected a member name");
      std::size_t key_start = pos_;
      TRY(string());
      std::string_view key_raw = s_.substr(key_start, pos_ - key_start);
      skip_space();
      if (peek() != ':') return error("expected ':'");
      ++pos_;
      skip_space();
      std::size_t value_start = pos_;
      TRY(value(depth));
      if (members != nullptr) {
        std::string key;
        try {
          key = nlohmann::json::parse(key_raw).get<std::string>();
        } catch (const std::exception&) {
          pos_ = key_start;
          return error("member name is not valid UTF-8");
        }
        members->push_back({std::move(key), s_.substr(value_start, pos_ - value_start)});
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      return error("expected ',' or '}'");
    }
  }

  Result<void> array(int depth) {
    ++pos_;  // '['
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_space();
      TRY(value(depth));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      return error("expected ',' or ']'");
    }
  }

  Result<void> string() {
    ++pos_;  // '"'
    while (!at_end()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return error("control character in a string");
      if (c == '\\') {
        ++pos_;
        char e = peek();
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(pos_ + i < s_.size() ? s_[pos_ + i] : '\0')))
              return error("bad \\u escape");
          }
          pos_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || at_end())
          return error("bad escape");
      }
      ++pos_;
    }
    return error("unterminated string");
  }

  Result<void> literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return error("unknown literal");
    pos_ += word.size();
    return {};
  }

  bool digits() {
    std::size_t start = pos_;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  Result<void> number() {
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return error("expected a value");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return error("expected digits after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return error("expected exponent digits");
    }
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<JsonMember>> object_members(std::string_view text) { return Scanner(text).top_object(); }

bool has_duplicate_key(const std::vector<JsonMember>& members, std::string* which) {
  std::set<std::string_view> seen;
  for (const auto& m : members) {
    if (!seen.insert(m.key).second) {
      if (which != nullptr) *which = m.key;
      return true;
    }
  }
  return false;
}

const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view key) {
  const JsonMember* found = nullptr;
  for (const auto& m : members) {
    if (m.key == key) found = &m;
  }
  return found;
}

}  // namespace tobrin::server
