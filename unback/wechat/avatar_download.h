// Head images fetched from WeChat's image hosts when the tree holds no
// avatar: HTTPS only, hosts under the allowed suffixes (also after a
// redirect), 10 seconds, at most 4 MiB, image bytes only. The fetched
// avatar is cached into the account's own avatar folder of the tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/https_client.h"
#include "base/result.h"

namespace tobrin::unback::wechat {

inline constexpr std::size_t kMaxAvatarBody = 4u << 20;

class AvatarDownloader {
 public:
  // The client's time limit and body cap are set here; `options` gives the
  // trust roots (tests use their own authority).
  AvatarDownloader(std::vector<std::string> host_suffixes, http::ClientOptions options = {});

  // The host (lower case, no port) equals a suffix or ends with "." + it.
  bool host_allowed(std::string_view host) const;
  // "data:<sniffed type>;base64,<bytes>", or the reason it failed.
  Result<std::string> download(std::string_view url);

 private:
  bool url_allowed(std::string_view url) const;
  std::vector<std::string> suffixes_;
  http::Client client_;
};

// The one downloader of the program (created on first use).
AvatarDownloader& shared_avatar_downloader();

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port or brackets
};
std::optional<ParsedUrl> parse_url(std::string_view url);

// Writes the bytes of the data URL to <container>/share/<account>/session/
// headImg/<file name> through a temporary file, beneath the tree; failures
// are ignored.
void cache_downloaded_avatar(std::string_view account_dir, std::string_view account_id, std::string_view file_name,
                             std::string_view data_url);

// The owner's head-image URL: from the account files, else from another
// account's contact list; "" when none.
std::string scan_account_avatar_urls(std::string_view unback_path, std::string_view account_id);
std::string find_wechat_account_head_img_url(std::string_view unback_path, std::string_view account_id);

}  // namespace tobrin::unback::wechat
