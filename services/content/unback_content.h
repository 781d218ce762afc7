// The backup page's look into an extracted backup tree: which data kinds the
// tree holds, opening its folders in the file manager, and reading one kind
// through the reader of that kind for the content viewer.
//
// No state between calls and no lock: every bound call runs on its own
// bridge thread and only reads the tree.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/api_result.h"
#include "unback/readers/personal/app_names.h"
#include "unback/readers/personal/keybag_access.h"

namespace tobrin::services::content {

// The kinds that have a reader ("keychain" has none: the viewer asks for it
// with its own password call).
enum class DataKind {
  kSms, kContacts, kPhotos, kSafari, kSafariHistory, kSafariTabs, kCalendar, kCallHistory,
  kTcc, kNotes, kInstalledApps, kHealth, kAccounts, kHomeScreen, kVoiceMemos, kReminders,
};
// The exact data-type key of a kind, and back (case-sensitive).
std::string_view data_kind_key(DataKind kind);
std::optional<DataKind> reader_kind(std::string_view key);

// What these methods need of the record readers and of the backup record.
class ContentSources {
 public:
  virtual ~ContentSources() = default;
  // The reader of `kind` on the tree; its envelope is passed on as it is.
  virtual core::ApiResult read(DataKind kind, const std::string& unback_path) = 0;
  // How many keychain items the tree's keychain gives with `password`.
  virtual Result<std::size_t> load_keychain(const std::string& unback_path, const std::string& password) = 0;
  // Whether the backup record of the tree (or the record itself) is encrypted.
  virtual Result<bool> is_record_encrypted(const std::string& unback_path) = 0;
};

// The record readers of every kind and the backup record itself. The readers
// that name apps ask `names`.
std::shared_ptr<ContentSources> reader_content_sources(unback::personal::AppNamesSource names = {});

// The keybag the keychain reader unlocks with: the record's own, through the
// backup format code.
std::shared_ptr<unback::personal::KeybagAccess> keybag_access();

// Shows a folder in the file manager without waiting for it.
using FolderRevealer = std::function<Result<void>(const std::string& path)>;

class UnbackContent {
 public:
  UnbackContent(std::shared_ptr<ContentSources> sources, FolderRevealer reveal)
      : sources_(std::move(sources)), reveal_(std::move(reveal)) {}

  // The reader's envelope; an unknown key: Status 1 with the
  // translated message in Data and Error.
  core::ApiResult ReadUnbackData(const std::string& unback_path, const std::string& data_type);
  // Data the keys whose files exist (each once, in probe order),
  // [] when none. Never fails.
  core::ApiResult GetUnbackAvailableTypes(const std::string& unback_path);
  // Opens the folder of `sub` (a data-folder identifier or an
  // app's bundle id) inside the tree, else the tree; an empty tree path fails.
  core::ApiResult OpenUnbackDataFolder(const std::string& unback_path, const std::string& sub);

 private:
  bool keychain_qualifies(const std::string& unback_path);
  void reveal(const std::string& path);

  std::shared_ptr<ContentSources> sources_;
  FolderRevealer reveal_;
};

}  // namespace tobrin::services::content
