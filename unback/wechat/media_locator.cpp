#include "unback/wechat/media_locator.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/media_sniff.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string avatar_dir_of(std::string_view container, std::string_view account) {
  return join_path(join_path(join_path(join_path(container, words::kShareFolder), account), words::kSessionFolder),
                   words::kHeadImgFolder);
}

std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string pic_name(std::string_view stem) { return std::string(stem) + std::string(words::kPicExtension); }

// The extension from the last "." of the name, or "".
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

WeChatMediaLocator::WeChatMediaLocator(std::string_view account_dir, std::string_view account_id)
    : container_dir_(grandparent_dir(account_dir)),
      account_id_(account_id),
      head_img_dir_(avatar_dir_of(container_dir_, account_id)) {}

std::vector<std::string> WeChatMediaLocator::list_avatar_dirs() const {
  std::vector<std::string> out;
  if (is_dir(head_img_dir_)) out.push_back(head_img_dir_);
  const std::string share = join_path(container_dir_, words::kShareFolder);
  for (const auto& name : sorted_entries(share)) {
    if (name == account_id_ || !is_dir(join_path(share, name))) continue;
    auto dir = avatar_dir_of(container_dir_, name);
    if (is_dir(dir) && std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

void WeChatMediaLocator::index_pic_files() {
  pic_index_built_ = true;
  pic_index_.clear();
  for (const auto& dir : list_avatar_dirs()) {
    if (dir == head_img_dir_) continue;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::error_code type_ec;
      if (e.is_directory(type_ec)) continue;
      const auto name = e.path().filename().string();
      if (iequals(extension_of(name), words::kPicExtension)) pic_index_.emplace(name, e.path().string());
    }
  }
}

std::string WeChatMediaLocator::resolve_avatar_file(std::string_view name) {
  if (name.empty()) return {};
  const std::string own = join_path(head_img_dir_, name);
  struct stat st {};
  if (::stat(own.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return own;
  if (!pic_index_built_) index_pic_files();
  auto it = pic_index_.find(std::string(name));
  return it == pic_index_.end() ? std::string() : it->second;
}

std::optional<std::pair<Bytes, std::string>> WeChatMediaLocator::read_image(std::string_view name) {
  const auto path = resolve_avatar_file(name);
  if (path.empty()) return std::nullopt;
  auto bytes = read_file(path);
  if (!bytes || bytes->empty()) return std::nullopt;
  const auto type = common::sniff_media_type(as_bytes(*bytes));
  if (!common::is_image_media_type(type)) return std::nullopt;
  return std::pair{Bytes(bytes->begin(), bytes->end()), std::string(type)};
}

std::string WeChatMediaLocator::avatar_data_url(std::string_view name) {
  auto image = read_image(name);
  return image ? common::data_url(image->second, image->first) : std::string();
}

common::ImageWithExtension WeChatMediaLocator::avatar_bytes(std::string_view name) {
  auto image = read_image(name);
  if (!image) return {};
  return {std::move(image->first), std::string(common::image_extension_for_type(image->second))};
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
