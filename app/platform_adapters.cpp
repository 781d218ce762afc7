#include "app/platform_adapters.h"

namespace tobrin::app {
namespace {

class PlatformUiContext final : public core::UiContext {
 public:
  explicit PlatformUiContext(std::shared_ptr<platform::Ui> ui) : ui_(std::move(ui)) {}

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override { ui_->emit(name, payload); }
  void emit_json_text(std::string_view name, std::string_view json_text) override {
    ui_->emit_json_text(name, json_text);
  }

  Result<std::string> save_file_dialog(const core::SaveDialogOptions& o) override {
    return ui_->dialogs().save_file({o.title, o.default_file_name, o.can_create_folders});
  }
  Result<std::string> open_file_dialog(const core::OpenDialogOptions& o) override {
    return ui_->dialogs().open_file(convert(o));
  }
  Result<std::vector<std::string>> open_multiple_files_dialog(const core::OpenDialogOptions& o) override {
    return ui_->dialogs().open_files(convert(o));
  }
  Result<std::string> open_directory_dialog(const core::OpenDialogOptions& o) override {
    return ui_->dialogs().open_directory(o.title);
  }
  Result<void> set_clipboard_text(std::string_view text) override {
    return ui_->clipboard().set_text(std::string(text));
  }
  Result<void> set_title(std::string_view title) override { return ui_->set_title(std::string(title)); }
  void quit() override { ui_->quit(); }

 private:
  static platform::OpenDialogOptions convert(const core::OpenDialogOptions& o) {
    platform::OpenDialogOptions p;
    p.title = o.title;
    for (const auto& f : o.filters) p.filters.push_back({f.display_name, f.pattern});
    return p;
  }
  std::shared_ptr<platform::Ui> ui_;
};

class PlatformDisks final : public core::DiskLayer {
 public:
  PlatformDisks(platform::EnvLookup env, std::shared_ptr<platform::DiskLayer> disks)
      : env_(std::move(env)), disks_(std::move(disks)) {}

  Result<std::vector<core::DataFolderCandidate>> data_folder_candidates() override {
    std::vector<core::DataFolderCandidate> out;
    for (auto& v : TRY(platform::data_folder_candidates(*disks_, TRY(platform::home_folder(env_)))))
      out.push_back({std::move(v.path), v.free_bytes});
    return out;
  }

 private:
  platform::EnvLookup env_;
  std::shared_ptr<platform::DiskLayer> disks_;
};

}  // namespace

std::shared_ptr<core::UiContext> make_ui_context(std::shared_ptr<platform::Ui> ui) {
  return std::make_shared<PlatformUiContext>(std::move(ui));
}

std::shared_ptr<core::DiskLayer> make_disk_layer(platform::EnvLookup env, std::shared_ptr<platform::DiskLayer> disks) {
  return std::make_shared<PlatformDisks>(std::move(env), std::move(disks));
}

}  // namespace tobrin::app
