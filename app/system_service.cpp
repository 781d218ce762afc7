#include "app/system_service.h"

#include <system_error>

#include "base/paths.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "base/base64.h"
#include "base/file_util.h"
#include "core/ui_context.h"
#include "base/log.h"

namespace tobrin::app {
namespace fs = std::filesystem;
using core::ApiResult;

namespace {

// A dialog provider that reports cancellation as an error uses this word.
constexpr std::string_view kDirectoryDialogCancelFragment = "cancelled";
constexpr std::string_view kScreenshotTarget = "screenshot";

// The common failure path: one Error record with the cause, then the envelope.
ApiResult log_and_fail(std::string_view what, const Error& cause) {
  log::error(what, {{"error", cause.text()}});
  return core::error_result(cause);
}

Result<std::shared_ptr<core::UiContext>> need_ui() {
  auto ui = core::ui_context();
  if (!ui) return fail("the window is not ready yet");
  return ui;
}

std::shared_ptr<core::ConfigStore> need_store() { return core::config_store(); }

Result<void> write_config(core::ConfigStore* store) {
  if (store == nullptr) return fail("config: no configuration is loaded");
  return store->write();
}

}  // namespace

SystemService::SystemService(SystemServiceDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = [] { return std::chrono::system_clock::now(); };
}

ApiResult SystemService::check_config() {
  auto store = need_store();
  for (std::string_view key : {core::kDataPathKey, core::kConfigVersionKey}) {
    if (!store || store->get(key).empty()) {
      return core::error_result(Error("config is incomplete: the setting \"" + std::string(key) + "\" is empty"));
    }
  }
  return core::ok();
}

ApiResult SystemService::get_config_data_path() {
  auto store = need_store();
  std::string path = store ? store->get(core::kDataPathKey) : "";
  if (!path.empty()) return core::ok(path);
  if (!deps_.disks) return core::error_result(Error("default data folder: no disk information"));
  auto picked = core::pick_default_data_dir(*deps_.disks);
  if (!picked) return core::error_result(picked.error());
  return core::ok(*picked);
}

ApiResult SystemService::set_config(const std::string& path) {
  auto store = need_store();
  if (store) store->set(core::kDataPathKey, path);
  auto w = write_config(store.get());
  if (!w) return core::error_result(w.error());
  return core::ok();
}

ApiResult SystemService::setting_backup_path(const std::string& folder) {
  if (folder.empty()) return core::error_result(Error("backup path is empty"));
  if (!is_absolute_path(folder)) {
    return core::error_result(Error("backup path \"" + folder + "\" is not an absolute path"));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return log_and_fail("cannot create the backup folder",
                        Error("create " + folder + ": " + ec.message(), ErrorKind::kIo));
  }
  auto store = need_store();
  if (store) store->set(core::kBackupPathKey, folder);
  auto w = write_config(store.get());
  if (!w) return log_and_fail("cannot save the backup path", w.error());
  return core::ok(folder);
}

ApiResult SystemService::save_file(const std::string& default_name) {
  auto ui = need_ui();
  if (!ui) return log_and_fail("save dialog failed", ui.error());
  core::SaveDialogOptions o{i18n::localize("dialog_save_file"), default_name, true, {}};
  auto path = (*ui)->save_file_dialog(o);
  if (!path) return log_and_fail("save dialog failed", path.error());
  return core::ok(*path);
}

ApiResult SystemService::export_file(const std::string& content, bool raw, std::string default_name) {
  if (default_name.empty()) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(deps_.clock().time_since_epoch()).count();
    default_name = "tobrin-" + std::to_string(secs);
  }
  auto ui = need_ui();
  if (!ui) return log_and_fail("export dialog failed", ui.error());
  core::SaveDialogOptions o{i18n::localize("export_file"), default_name, true, {}};
  auto path = (*ui)->save_file_dialog(o);
  if (!path) return log_and_fail("export dialog failed", path.error());
  if (path->empty()) return core::ok();
  Bytes decoded;
  if (!raw) {
    auto d = base64_decode(content);
    if (!d) return log_and_fail("export content is not Base64", d.error());
    decoded = std::move(*d);
  }
  auto w = raw ? write_file_atomic(*path, std::string_view(content)) : write_file_atomic(*path, ByteView(decoded));
  if (!w) return log_and_fail("cannot write the export", w.error());
  return core::ok(*path);
}

ApiResult SystemService::open_file_dialog(const std::string& pattern) {
  auto ui = need_ui();
  if (!ui) return log_and_fail("open dialog failed", ui.error());
  core::OpenDialogOptions o{i18n::localize("dialog_open_file"), {}};
  if (!pattern.empty()) o.filters.push_back({"", pattern});
  auto path = (*ui)->open_file_dialog(o);
  if (!path) return log_and_fail("open dialog failed", path.error());
  if (path->empty()) return core::ok();
  return core::ok(*path);
}

ApiResult SystemService::open_multiple_files_dialog() {
  auto ui = need_ui();
  if (!ui) return log_and_fail("open dialog failed", ui.error());
  core::OpenDialogOptions o{i18n::localize("dialog_open_file"), {}};
  auto paths = (*ui)->open_multiple_files_dialog(o);
  if (!paths) return log_and_fail("open dialog failed", paths.error());
  if (paths->empty()) return core::ok();
  return core::ok(*paths);
}

ApiResult SystemService::open_directory_dialog() {
  auto ui = need_ui();
  if (!ui) return log_and_fail("folder dialog failed", ui.error());
  core::OpenDialogOptions o{i18n::localize("dialog_select_dir"), {}};
  auto path = (*ui)->open_directory_dialog(o);
  if (!path) {
    if (path.error().text().find(kDirectoryDialogCancelFragment) != std::string::npos) return core::ok("");
    return log_and_fail("folder dialog failed", path.error());
  }
  return core::ok(*path);
}

void SystemService::open_file_explorer(const std::string& target) {
  if (target != kScreenshotTarget) {
    reveal_in_explorer(target);
    return;
  }
  auto folder = core::selected_device_screenshot_folder();
  if (!folder) return;  // nothing selected: nothing to show
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    log::error("cannot create the screenshot folder", {{"error", ec.message()}});
    return;
  }
  fs::path abs = fs::absolute(*folder, ec);
  if (ec) return;
  reveal_in_explorer(abs.string());
}

void SystemService::reveal_in_explorer(const std::string& path) {
  if (!deps_.reveal) return;
  auto r = deps_.reveal(path);
  if (!r) log::error("cannot open the file manager", {{"error", r.error().text()}});
}

ApiResult SystemService::get_geocode_keys() {
  auto store = need_store();
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  for (std::string_view key : {core::kGeocodePrimaryKey, core::kGeocodeFallbackKey}) {
    keys[std::string(key)] = store ? store->get(key) : "";
  }
  return core::ok(std::move(keys));
}

ApiResult SystemService::set_geocode_keys(const std::string& primary, const std::string& fallback) {
  auto store = need_store();
  if (store) {
    // A key pasted with a line break or blanks around it would not be the key.
    store->set(core::kGeocodePrimaryKey, std::string(trim(primary)));
    store->set(core::kGeocodeFallbackKey, std::string(trim(fallback)));
  }
  auto w = write_config(store.get());
  if (!w) return log_and_fail("cannot save the map service keys", w.error());
  return core::ok();
}

ApiResult SystemService::write_clipboard(const std::string& text) {
  auto ui = need_ui();
  if (!ui) return log_and_fail("clipboard failed", ui.error());
  auto r = (*ui)->set_clipboard_text(text);
  if (!r) return log_and_fail("clipboard failed", r.error());
  return core::ok();
}

Result<void> SystemService::bind(MethodTable& t) {
  using J = const nlohmann::json&;
  TRY(t.bind("CheckConfig", 0, [this](J) -> Result<ApiResult> { return check_config(); }));
  TRY(t.bind("ExportFile", 3, [this](J a) -> Result<ApiResult> {
    return export_file(TRY(arg_string(a, 0)), TRY(arg_bool(a, 1)), TRY(arg_string(a, 2)));
  }));
  TRY(t.bind("GetConfigDataPath", 0, [this](J) -> Result<ApiResult> { return get_config_data_path(); }));
  TRY(t.bind("GetDropFile", 2, [this](J a) -> Result<ApiResult> { return get_drop_file(TRY(arg_string(a, 0)), TRY(arg_ints(a, 1))); }));
  TRY(t.bind("OpenDirectoryDialog", 0, [this](J) -> Result<ApiResult> { return open_directory_dialog(); }));
  TRY(t.bind("OpenFileDialog", 1, [this](J a) -> Result<ApiResult> { return open_file_dialog(TRY(arg_string(a, 0))); }));
  TRY(t.bind_raw("OpenFileExplorer", 1, [this](J a) -> Result<nlohmann::ordered_json> {
    open_file_explorer(TRY(arg_string(a, 0)));
    return nlohmann::json(nullptr);
  }));
  TRY(t.bind("OpenMultipleFilesDialog", 1, [this](J a) -> Result<ApiResult> {
    if (!a.at(0).is_null() && !a.at(0).is_array()) return fail("argument 1 is not a list", ErrorKind::kMalformed);
    return open_multiple_files_dialog();
  }));
  TRY(t.bind("SaveFile", 1, [this](J a) -> Result<ApiResult> { return save_file(TRY(arg_string(a, 0))); }));
  TRY(t.bind("SetConfig", 1, [this](J a) -> Result<ApiResult> { return set_config(TRY(arg_string(a, 0))); }));
  TRY(t.bind("SettingBackupPath", 1, [this](J a) -> Result<ApiResult> {
    return setting_backup_path(TRY(arg_string(a, 0)));
  }));
  TRY(t.bind("WriteClipboard", 1, [this](J a) -> Result<ApiResult> { return write_clipboard(TRY(arg_string(a, 0))); }));
  TRY(t.bind("GetGeocodeKeys", 0, [this](J) -> Result<ApiResult> { return get_geocode_keys(); }));
  TRY(t.bind("SetGeocodeKeys", 2, [this](J a) -> Result<ApiResult> {
    return set_geocode_keys(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return {};
}


}  // namespace tobrin::app
