#include "unback/export/naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"

namespace tobrin::unback::export_ {
namespace {

bool forbidden(char32_t cp) {
  switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return cp < 0x20;
  }
}

// Trimmed, with the character rule applied (ill-formed bytes kept as they are).
std::string clean_characters(std::string_view name) {
  const std::string_view s = trim_unicode_space(name);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      n = ill_formed_utf8_length(s, i);
      out.append(s.substr(i, n));
    } else if (forbidden(cp)) {
      out += '_';
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string_view strip_blanks_and_dots(std::string_view s, bool leading) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.remove_suffix(1);
  while (leading && !s.empty() && (s.front() == ' ' || s.front() == '.')) s.remove_prefix(1);
  return s;
}

// The first `count` code points of s.
std::string_view code_point_prefix(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < count && i < s.size(); ++k) (void)next_code_point(s, i);  // only the position counts
  return s.substr(0, i);
}

bool exists_on_disk(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string local_time(std::int64_t seconds, const char* layout) {
  if (seconds <= 0) return "";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string sanitize_file_name(std::string_view name, std::string_view fallback) {
  const std::string cleaned = clean_characters(name);
  const std::string_view s = strip_blanks_and_dots(cleaned, false);
  if (s.empty()) return std::string(fallback);
  constexpr std::size_t kMax = 120;
  if (count_code_points(s) <= kMax) return std::string(s);
  const std::size_t dot = s.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot);
  const std::size_t ext_len = count_code_points(ext);
  if (ext_len >= kMax) return std::string(code_point_prefix(s, kMax));
  return std::string(code_point_prefix(s, kMax - ext_len)) + std::string(ext);
}

std::string sanitize_file_stem(std::string_view name) {
  const std::string cleaned = clean_characters(name);
  const std::string_view s = strip_blanks_and_dots(cleaned, true);
  return s.empty() ? std::string(kFileStemFallback) : std::string(s);
}

std::string lower_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out += ascii_lower(name[i]);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(name, i, cp);
    if (n == 0) {
      const std::size_t bad = ill_formed_utf8_length(name, i);
      out.append(name.substr(i, bad));
      i += bad;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    i += n;
  }
  return out;
}

std::string unique_output_name(std::string_view folder, std::string_view name, UsedNames& used) {
  const std::string cleaned = sanitize_file_stem(name);
  const auto is_free = [&](const std::string& candidate) {
    return !used.contains(lower_name(candidate)) && !exists_on_disk(join_path(folder, candidate));
  };
  std::string chosen = cleaned;
  if (!is_free(chosen)) {
    const std::size_t dot = cleaned.rfind('.');
    const std::string stem = dot == std::string::npos ? cleaned : cleaned.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : cleaned.substr(dot);
    for (std::uint64_t n = 1;; ++n) {
      chosen = fmt::format("{}_{}{}", stem, n, ext);
      if (is_free(chosen)) break;
    }
  }
  used.insert(lower_name(chosen));
  return chosen;
}

std::string export_media_dir(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t base = sep == std::string_view::npos ? 0 : sep + 1;
  const std::size_t dot = path.rfind('.');
  const std::size_t cut = dot != std::string_view::npos && dot >= base ? dot : path.size();
  std::string dir(path.substr(0, cut));
  for (char& c : dir) c = c == '\\' ? '/' : c;
  return clean_path(dir);
}

namespace {

// The regular file `from` below `source`, open for reading.
Result<UniqueFd> open_source(const ConfinedDir& source, std::string_view from) {
  UniqueFd in = TRY(source.open_at(from, O_RDONLY));
  struct stat st {};
  TRY(sys_call("status of " + source.shown(from).string(), [&] { return ::fstat(in.get(), &st); }));
  if (!S_ISREG(st.st_mode)) return fail("copy " + source.shown(from).string() + ": not a regular file", ErrorKind::kIo);
  return in;
}

}  // namespace

Result<void> copy_file(const ConfinedDir& source, std::string_view from, const ConfinedDir& dest, std::string_view to) {
  UniqueFd in = TRY(open_source(source, from));
  // Not flushed to disk one by one: a media copy can be made again, and a
  // flush per file made a folder of pictures many times slower to export.
  auto out = TRY(dest.create_file(to, AtomicWriteMode{0666, false, false}, MakeParents::kNo));
  const std::string what = "copy " + source.shown(from).string() + " to " + dest.shown(to).string();
  TRY(copy_file_bytes(in.get(), out.fd(), what, what));
  return out.commit();
}

Result<void> copy_file_exclusive(const ConfinedDir& source, std::string_view from, const ConfinedDir& dest,
                                 std::string_view to) {
  UniqueFd in = TRY(open_source(source, from));
  UniqueFd out = TRY(dest.open_at(to, O_WRONLY | O_CREAT | O_EXCL, 0666));
  const std::string what = "copy " + source.shown(from).string() + " to " + dest.shown(to).string();
  Result<void> copied = copy_file_bytes(in.get(), out.get(), what, what);
  if (copied) copied = sys_close(out.release(), "close " + dest.shown(to).string());
  if (!copied) (void)dest.remove(to);  // the copy's error is the one to report
  return copied;
}

std::string format_unix_date_time(std::int64_t seconds) { return local_time(seconds, "%Y-%m-%d %H:%M"); }
std::string format_unix_date_time_long(std::int64_t seconds) { return local_time(seconds, "%Y-%m-%d %H:%M:%S"); }

std::string format_unix_date_utc(std::int64_t seconds) {
  if (seconds <= 0) return "";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "";
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm));
}

namespace {

constexpr std::int64_t kHour = 3600, kDay = 86400;
// The layout prints years of four digits: 1000-01-01 00:00:00 to 9999-12-31 23:59:59.
constexpr std::int64_t kFirstFourDigitYear = -30610224000, kLastFourDigitYear = 253402300799;

std::int64_t second_of_day(std::int64_t local) { return ((local % kDay) + kDay) % kDay; }

}  // namespace

std::string_view LocalMinuteTexts::text(std::int64_t seconds) {
  if (seconds <= 0) return {};
  if (seconds <= kLastFourDigitYear + kDay) {
    const std::optional<long> offset = hours_.offset(seconds);
    if (const std::int64_t local = seconds + offset.value_or(0);
        offset && local >= kFirstFourDigitYear && local <= kLastFourDigitYear) {
      const std::int64_t s = second_of_day(local);
      const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{(local - s) / kDay}}};
      char* p = buf_;
      const auto put = [&p](unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
        p += digits;
      };
      put(static_cast<unsigned>(static_cast<int>(date.year())), 4);
      *p++ = '-';
      put(static_cast<unsigned>(date.month()), 2);
      *p++ = '-';
      put(static_cast<unsigned>(date.day()), 2);
      *p++ = ' ';
      put(static_cast<unsigned>(s / kHour), 2);
      *p++ = ':';
      put(static_cast<unsigned>(s % kHour / 60), 2);
      return std::string_view(buf_, static_cast<std::size_t>(p - buf_));
    }
  }
  slow_ = format_unix_date_time(seconds);
  return slow_;
}

std::string default_export_name(std::string_view stem, std::string_view extension) {
  return std::string(stem) + "_" + local_time(std::time(nullptr), "%Y%m%d_%H%M%S") + std::string(extension);
}

std::vector<std::string> localize_headers(std::span<const std::string> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(i18n::localize(k));
  return out;
}

}  // namespace tobrin::unback::export_
