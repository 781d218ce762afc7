#include "unback/wechat/avatar_download.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/tree_files.h"
#include "unback/wechat/contact_blob.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/patterns.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

constexpr auto kAvatarTimeout = std::chrono::seconds(10);

class CappedBody final : public http::BodySink {
 public:
  Result<void> begin(long status, std::optional<std::uint64_t>) override {
    if (status != 200) return fail("avatar download: status " + std::to_string(status));
    return {};
  }
  Result<void> write(ByteView chunk) override {
    // A cut image would be cached broken: a longer body is refused.
    if (body.size() + chunk.size() > kMaxAvatarBody)
      return fail("avatar download: body larger than " + std::to_string(kMaxAvatarBody) + " bytes");
    body.insert(body.end(), chunk.begin(), chunk.end());
    return {};
  }
  Bytes body;
};

http::ClientOptions avatar_options(http::ClientOptions o) {
  o.total_timeout = kAvatarTimeout;
  o.connect_timeout = kAvatarTimeout;
  o.max_body = kMaxAvatarBody;
  o.long_body = http::ClientOptions::LongBody::kRefuse;
  return o;
}

// An account's settings file is a few KiB.
constexpr std::uint64_t kMaxAccountInfo = 8u << 20;

std::vector<std::string> sorted_folders(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (e.is_directory(type_ec)) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ParsedUrl out;
  out.scheme = ascii_lower(url.substr(0, colon));
  if (!std::all_of(out.scheme.begin(), out.scheme.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  out.host = ascii_lower(host);
  return out;
}

AvatarDownloader::AvatarDownloader(std::vector<std::string> host_suffixes, http::ClientOptions options)
    : suffixes_(std::move(host_suffixes)), client_(avatar_options(std::move(options))) {}

bool AvatarDownloader::host_allowed(std::string_view host) const {
  for (const auto& s : suffixes_) {
    if (host == s) return true;
    if (host.size() > s.size() && host.ends_with(s) && host[host.size() - s.size() - 1] == '.') return true;
  }
  return false;
}

bool AvatarDownloader::url_allowed(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == "https" && host_allowed(parsed->host);
}

Result<std::string> AvatarDownloader::download(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https") return fail("avatar download: not an https address");
  if (!host_allowed(parsed->host)) return fail("avatar download: host " + parsed->host + " is not allowed");
  http::Request request;
  request.url = std::string(url);
  request.redirect_allowed = [this](std::string_view next) { return url_allowed(next); };
  CappedBody sink;
  TRY(client_.stream(request, sink));
  if (sink.body.empty()) return fail("avatar download: empty body");
  const auto type = common::sniff_media_type(sink.body);
  if (!common::is_image_media_type(type)) return fail("avatar download: not an image");
  return common::data_url(type, sink.body);
}

AvatarDownloader& shared_avatar_downloader() {
  static AvatarDownloader downloader(
      std::vector<std::string>(std::begin(words::kAvatarHostSuffixes), std::end(words::kAvatarHostSuffixes)));
  return downloader;
}

void cache_downloaded_avatar(std::string_view account_dir, std::string_view account_id, std::string_view file_name,
                             std::string_view data_url) {
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos || comma == 0) return;
  auto bytes = base64_decode(data_url.substr(comma + 1));
  if (!bytes) return;
  const auto container = open_wechat_container_folder(account_dir);
  if (!container) return;
  // Written beneath the tree, its folders made as needed: a link on the way
  // that leaves the tree fails the write. The avatar is returned all the
  // same; the next lookup downloads again.
  const std::string file = join_path(wechat_avatar_dir(account_id), file_name);
  if (auto written = container->write_file(file, ByteView(*bytes), AtomicWriteMode{0644, false}); !written)
    log::debug("wechat avatar not cached", {{"error", written.error().text()}});
}

std::string scan_account_avatar_urls(std::string_view unback_path, std::string_view account_id) {
  const auto folder = common::open_tree_folder(unback_path, join_path(wechat_documents_rel(), words::kAccountInfoFolder));
  if (!folder) return {};
  for (const auto& e : folder->list().value_or(std::vector<ConfinedEntry>())) {
    const std::string& name = e.name;
    if (S_ISDIR(e.st.st_mode) || !name.starts_with(words::kAccountInfoPrefix) || name.ends_with(words::kAccountInfoCrc))
      continue;
    std::string_view rest = name;
    if (rest.starts_with(words::kAccountInfoStrip)) rest.remove_prefix(words::kAccountInfoStrip.size());
    if (rest.empty() || md5_hex(rest) != account_id) continue;
    const auto bytes = common::read_tree_file(*folder, name, kMaxAccountInfo);
    if (!bytes) continue;
    const auto found = patterns().head_image_url.all_matches(as_chars(*bytes));
    if (found.empty()) continue;
    for (const auto& m : found)
      if (m.whole.ends_with("/132")) return m.whole;
    return found.front().whole;
  }
  return {};
}

std::string find_wechat_account_head_img_url(std::string_view unback_path, std::string_view account_id) {
  if (auto url = scan_account_avatar_urls(unback_path, account_id); !url.empty()) return url;
  const std::string docs = wechat_documents_dir(unback_path);
  for (const auto& name : sorted_folders(docs)) {
    if (name == account_id || !is_wechat_account_dir_name(name)) continue;
    auto dir = resolve_wechat_account_dir(unback_path, name);
    if (!dir) continue;
    std::string url;
    query_contact_db(*dir, words::kAllHeadImagesQuery, std::nullopt, [&](sqlite::Statement& st) {
      if (md5_hex(st.column_text(0)) != account_id) return true;
      url = contact_head_img_url(st.column_blob(1));
      return false;
    });
    if (!url.empty()) return url;
  }
  return {};
}

}  // namespace tobrin::unback::wechat
