#include "unback/wechat/patterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <optional>

#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

// In ICU's steps of roughly a millisecond each.
constexpr std::int32_t kTimeLimit = 200;

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool dot_all) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  impl_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size()))),
      dot_all ? UREGEX_DOTALL : 0, parse, status));
  // The patterns are the program's own: a failure is a defect found by every test.
  if (U_FAILURE(status)) impl_->pattern.reset();
}
Regex::~Regex() = default;

std::vector<RegexMatch> Regex::matches(std::string_view text, std::size_t most) const {
  std::vector<RegexMatch> out;
  if (!impl_->pattern) return out;
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return out;
  m->setTimeLimit(kTimeLimit, status);
  while (out.size() < most && U_SUCCESS(status) && m->find(status) && U_SUCCESS(status)) {
    RegexMatch match;
    match.whole = to_utf8(m->group(status));
    for (std::int32_t g = 1; g <= m->groupCount(); ++g) match.groups.push_back(to_utf8(m->group(g, status)));
    if (U_FAILURE(status)) break;
    out.push_back(std::move(match));
  }
  return out;
}

std::optional<RegexMatch> Regex::first_match(std::string_view text) const {
  auto found = matches(text, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

const WeChatPatterns& patterns() {
  static const WeChatPatterns p{
      Regex(words::kPhonePattern),
      Regex(words::kMemberNicknamePattern),
      Regex(words::kMemberPattern),
      Regex(words::kSenderPattern),
      Regex(words::kSystemSummaryPattern),
      Regex(words::kAppTitlePattern, true),
      Regex(words::kHeadImageUrlPattern),
  };
  return p;
}

}  // namespace tobrin::unback::wechat
