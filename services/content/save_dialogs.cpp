#include "services/content/save_dialogs.h"

#include "core/ui_context.h"
#include "i18n/catalogue.h"

namespace tobrin::services::content {
namespace {

Result<std::shared_ptr<core::UiContext>> window() {
  auto ui = core::ui_context();
  if (!ui) return fail("the window is not ready yet");
  return ui;
}

}  // namespace

Result<std::string> SaveDialogs::file(const unback::export_::FileRequest& request) {
  auto ui = TRY(window());
  core::SaveDialogOptions options;
  options.title = request.title;
  options.default_file_name = request.default_name;
  options.can_create_folders = true;
  options.filters.push_back({request.filter_name, request.pattern});
  return ui->save_file_dialog(options);
}

unback::export_::Destination& save_dialogs() {
  static SaveDialogs dialogs;
  return dialogs;
}

Result<std::string> ask_export_folder() {
  auto ui = TRY(window());
  core::OpenDialogOptions options;
  options.title = i18n::localize("export_files_folder_title");
  return ui->open_directory_dialog(options);
}

}  // namespace tobrin::services::content
