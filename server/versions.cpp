/*
 * Orders version texts and reads the update package's address and checksum from the remote
 * configuration. compare_versions first tries both texts as whole integers, then goes part by part
 * through split_dots and part_value, which give a number for whatever text they get.
 */
#include "server/versions.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/strings.h"
#include "server/words.h"

namespace tobrin::server {
namespace {

// A whole signed decimal 64-bit integer, as strict as a plain parse: an
// optional sign, digits only, nothing around them.
bool parse_int64(std::string_view s, std::int64_t& out) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  // from_chars stops at the first character that is no digit, so the end is checked too: "5x" is
  // refused, though `out` then holds 5. Use `out` only after true.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// One part of a dotted version: out of range counts as the nearest limit.
std::int64_t part_value(std::string_view part) {
  part = trim(part);
  std::int64_t v = 0;
  if (parse_int64(part, v)) return v;
  std::string_view digits = part;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The parse above has failed, so digits alone mean a number out of range: "99999999999999999999"
  // becomes the upper limit, while "x" becomes 0.
  bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) return 0;
  return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  std::int64_t x = 0, y = 0;
  if (parse_int64(a, x) && parse_int64(b, y)) return x < y ? -1 : (x > y ? 1 : 0);
  auto pa = split_dots(a), pb = split_dots(b);
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t u = i < pa.size() ? part_value(pa[i]) : 0;
    std::int64_t v = i < pb.size() ? part_value(pb[i]) : 0;
    if (u != v) return u < v ? -1 : 1;
  }
  return 0;
}

bool is_newer_version(std::string_view version) {
  return !version.empty() && compare_versions(version, words::kVersionText) == 1;
}

PackageInfo windows_package_info(const RemoteConfig& config) {
  return {std::string(trim(config.win_url)), ascii_lower(trim(config.win_sha256))};
}

// Every text starts with an empty prefix, so that case is refused first. The "/" ending the prefix
// closes the host name; without it a longer host with the same beginning would match.
bool has_package_prefix(std::string_view url, std::string_view prefix) { return !prefix.empty() && url.starts_with(prefix); }

}  // namespace tobrin::server
