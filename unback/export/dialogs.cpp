#include "unback/export/dialogs.h"

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "core/ui_context.h"

namespace tobrin::unback::export_ {
namespace {

struct DialogTexts {
  std::string_view title_key;
  std::string_view filter_key;
};

DialogTexts texts_of(std::string_view format) {
  if (format == "txt") return {"export_txt_title", "export_txt_filter"};
  if (format == "json") return {"export_json_title", "export_json_filter"};
  if (format == "sql") return {"export_sql_title", "export_sql_filter"};
  return {"export_csv_title", "export_csv_filter"};
}

// The pattern's extension ("*.csv" gives ".csv"), added when the chosen
// file's own name has no dot.
std::string with_extension(std::string path, std::string_view pattern) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::size_t star = pattern.rfind("*.");
  if (!has_extension && star != std::string_view::npos && pattern.size() > star + 2) path += pattern.substr(star + 1);
  return path;
}

}  // namespace

Result<std::string> ask_save_path(std::string_view default_name, std::string_view title,
                                     std::string_view filter_name, std::string_view pattern) {
  auto ui = core::ui_context();
  if (!ui) return fail("the window is not ready yet");
  core::SaveDialogOptions options;
  options.title = std::string(title);
  options.default_file_name = std::string(default_name);
  options.can_create_folders = true;
  options.filters.push_back({std::string(filter_name), std::string(pattern)});
  auto path = TRY(ui->save_file_dialog(options));
  if (path.empty()) return path;
  return with_extension(std::move(path), pattern);
}

Result<std::string> ask_export_path(std::string_view default_name, std::string_view format) {
  const DialogTexts t = texts_of(format);
  return ask_save_path(default_name, i18n::localize(t.title_key), i18n::localize(t.filter_key),
                          "*." + std::string(format));
}

core::ApiResult save_text_file_dialog(std::string_view default_name, std::string_view title,
                                      std::string_view filter_name, std::string_view pattern,
                                      std::string_view content) {
  auto path = ask_save_path(default_name, title, filter_name, pattern);
  if (!path) return core::error_result(path.error());
  if (path->empty()) return core::ok();
  auto written = write_file_atomic(*path, content, AtomicWriteMode{0644, false});
  if (!written) return core::error_result(written.error());
  return core::ok(*path);
}

Result<std::string> ask_xlsx_path(std::string_view default_name, std::string_view title_key) {
  return ask_save_path(default_name, i18n::localize(title_key), i18n::localize("export_xlsx_filter"),
                       "*.xlsx");
}

core::ApiResult save_xlsx_dialog(std::string_view default_name, std::span<const xlsx::XlsxSheet> sheets) {
  auto path = ask_xlsx_path(default_name);
  if (!path) return core::error_result(path.error());
  if (path->empty()) return core::ok();
  auto written = xlsx::write_xlsx(*path, sheets);
  if (!written) return core::error_result(written.error());
  return core::ok(*path);
}

}  // namespace tobrin::unback::export_
