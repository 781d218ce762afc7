#include "unback/wechat/media_locator.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/media_sniff.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

std::string pic_name(std::string_view stem) { return std::string(stem) + std::string(words::kPicExtension); }

// The extension from the last "." of the name, or "".
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

std::string wechat_avatar_dir(std::string_view account_id) {
  return join_path(join_path(join_path(words::kShareFolder, account_id), words::kSessionFolder), words::kHeadImgFolder);
}

WeChatMediaLocator::WeChatMediaLocator(std::string_view account_dir, std::string_view account_id)
    : container_(open_wechat_container_folder(account_dir)),
      account_id_(account_id),
      head_img_dir_(wechat_avatar_dir(account_id)) {}

std::vector<std::string> WeChatMediaLocator::list_avatar_dirs() const {
  std::vector<std::string> out;
  if (!container_) return out;
  if (container_->is_dir(head_img_dir_)) out.push_back(head_img_dir_);
  for (const auto& e : container_->list(words::kShareFolder).value_or(std::vector<ConfinedEntry>())) {
    if (e.name == account_id_ || !container_->is_dir(join_path(words::kShareFolder, e.name))) continue;
    auto dir = wechat_avatar_dir(e.name);
    if (container_->is_dir(dir) && std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

void WeChatMediaLocator::index_pic_files() {
  pic_index_built_ = true;
  pic_index_.clear();
  for (const auto& dir : list_avatar_dirs()) {
    if (dir == head_img_dir_) continue;
    for (const auto& e : container_->list(dir).value_or(std::vector<ConfinedEntry>())) {
      if (S_ISDIR(e.st.st_mode)) continue;
      if (iequals(extension_of(e.name), words::kPicExtension)) pic_index_.emplace(e.name, join_path(dir, e.name));
    }
  }
}

std::string WeChatMediaLocator::resolve_avatar_file(std::string_view name) {
  if (name.empty() || !container_) return {};
  std::string own = join_path(head_img_dir_, name);
  if (const auto st = container_->stat(own); st && !S_ISDIR(st->st_mode)) return own;
  if (!pic_index_built_) index_pic_files();
  auto it = pic_index_.find(std::string(name));
  return it == pic_index_.end() ? std::string() : it->second;
}

std::optional<common::ImageFile> WeChatMediaLocator::read_image(std::string_view name) {
  const auto path = resolve_avatar_file(name);
  if (path.empty()) return std::nullopt;
  return common::read_image_file(*container_, path);
}

std::string WeChatMediaLocator::avatar_data_url(std::string_view name) {
  auto image = read_image(name);
  return image ? common::data_url(image->type, image->bytes) : std::string();
}

common::ImageWithExtension WeChatMediaLocator::avatar_bytes(std::string_view name) {
  auto image = read_image(name);
  if (!image) return {};
  return {std::move(image->bytes), std::string(common::image_extension_for_type(image->type))};
}

std::string WeChatMediaLocator::avatar_data_url_for_user(std::string_view user_name) {
  return user_name.empty() ? std::string() : avatar_data_url(pic_name(md5_hex(user_name)));
}
common::ImageWithExtension WeChatMediaLocator::avatar_bytes_for_user(std::string_view user_name) {
  return user_name.empty() ? common::ImageWithExtension{} : avatar_bytes(pic_name(md5_hex(user_name)));
}
std::string WeChatMediaLocator::avatar_data_url_with_fallback() {
  auto url = avatar_data_url(pic_name(account_id_));
  return url.empty() ? avatar_data_url_for_user(account_id_) : url;
}

std::string user_avatar_data_url(std::string_view account_dir, std::string_view account_id,
                                 std::string_view user_name) {
  return WeChatMediaLocator(account_dir, account_id).avatar_data_url_for_user(user_name);
}
std::string account_avatar_data_url(std::string_view account_dir, std::string_view account_id) {
  return WeChatMediaLocator(account_dir, account_id).avatar_data_url_with_fallback();
}

bool is_account_owner(std::string_view account_dir, std::string_view user_name) {
  if (user_name.empty()) return false;
  const std::string dir = clean_path(account_dir);
  const auto slash = dir.rfind('/');
  return md5_hex(user_name) == (slash == std::string::npos ? dir : dir.substr(slash + 1));
}

std::string media_file_data_url(const ConfinedDir& folder, std::string_view relative) {
  auto image = common::read_image_file(folder, relative);
  return image ? common::data_url(image->type, image->bytes) : std::string();
}

}  // namespace tobrin::unback::wechat
