// Avatars of WeChat users and of the account owner in an extracted backup
// tree, and media files below a folder, handed out as data URLs or bytes.
// Only reads; a locator serves one call on one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::wechat {

// The avatars lie in the container's "share/<account>/session/headImg"
// folders, which are reached beneath the tree (open_wechat_container_folder):
// a link that leaves it counts as a missing file. Paths below are relative to
// the container.
class WeChatMediaLocator {
 public:
  WeChatMediaLocator(std::string_view account_dir, std::string_view account_id);

  // The own avatar folder first, then the other accounts' ones (name order).
  std::vector<std::string> list_avatar_dirs() const;
  // The own folder's file, else the index of the others (built once, on the
  // first name the own folder lacks); "" when none.
  std::string resolve_avatar_file(std::string_view name);
  std::string avatar_data_url(std::string_view name);
  common::ImageWithExtension avatar_bytes(std::string_view name);
  std::string avatar_data_url_for_user(std::string_view user_name);
  common::ImageWithExtension avatar_bytes_for_user(std::string_view user_name);
  // The owner's: "<account id>.pic", else md5_hex(account id) + ".pic".
  std::string avatar_data_url_with_fallback();

  bool index_built_ForTesting() const { return pic_index_built_; }

 private:
  void index_pic_files();
  std::optional<common::ImageFile> read_image(std::string_view name);

  std::optional<ConfinedDir> container_;
  std::string account_id_;
  std::string head_img_dir_;
  std::map<std::string, std::string> pic_index_;
  bool pic_index_built_ = false;
};

// The avatar folder of an account, below the container.
std::string wechat_avatar_dir(std::string_view account_id);

std::string user_avatar_data_url(std::string_view account_dir, std::string_view account_id,
                                 std::string_view user_name);
std::string account_avatar_data_url(std::string_view account_dir, std::string_view account_id);
// The user name is the owner's: md5_hex of it is the account folder's name.
bool is_account_owner(std::string_view account_dir, std::string_view user_name);

// The image below `folder` (reached beneath it) as a data URL; "" for a path
// that leaves the folder, a missing, empty or non-image file.
std::string media_file_data_url(const ConfinedDir& folder, std::string_view relative);

}  // namespace tobrin::unback::wechat
