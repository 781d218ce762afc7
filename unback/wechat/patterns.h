// The reader's regular expressions, on ICU with a time limit per search (a
// hostile blob must not stall a call or exhaust a stack). Compiled once, on
// first use or by prepare_wechat_reader() at start-up; read-only afterwards,
// so any thread may search with them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::unback::wechat {

struct RegexMatch {
  std::string whole;
  std::vector<std::string> groups;  // groups[0] is group 1; "" for a group that took no part
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, bool dot_all = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Searches the text (invalid UTF-8 read as U+FFFD). A search that runs
  // out of its time ends with the matches found before.
  std::vector<RegexMatch> all_matches(std::string_view text) const { return matches(text, SIZE_MAX); }
  std::optional<RegexMatch> first_match(std::string_view text) const;
  bool search(std::string_view text) const { return first_match(text).has_value(); }

 private:
  std::vector<RegexMatch> matches(std::string_view text, std::size_t most) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct WeChatPatterns {
  Regex phone;
  Regex member_nickname;
  Regex member;
  Regex sender;
  Regex system_summary;
  Regex app_title;
  Regex head_image_url;
};
const WeChatPatterns& patterns();

}  // namespace tobrin::unback::wechat
