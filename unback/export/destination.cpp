#include "unback/export/destination.h"

#include "base/file_util.h"
#include "i18n/catalogue.h"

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

Error catalogue_refusal(std::string_view message_id) {
  return Error(std::string(message_id)).with_detail(CatalogueRefusal{std::string(message_id)});
}

Result<std::string> ask_save_path(Destination& to, std::string_view default_name, std::string_view title,
                                  std::string_view filter_name, std::string_view pattern) {
  auto path = TRY(to.file({std::string(default_name), std::string(title), std::string(filter_name), std::string(pattern)}));
  if (path.empty()) return path;
  return with_extension(std::move(path), pattern);
}

Result<std::string> ask_export_path(Destination& to, std::string_view default_name, std::string_view format) {
  const DialogTexts t = texts_of(format);
  return ask_save_path(to, default_name, i18n::localize(t.title_key), i18n::localize(t.filter_key),
                       "*." + std::string(format));
}

Result<Written> save_text_file(Destination& to, std::string_view default_name, std::string_view title,
                               std::string_view filter_name, std::string_view pattern, std::string_view content) {
  auto path = TRY(ask_save_path(to, default_name, title, filter_name, pattern));
  if (path.empty()) return Written{};
  TRY(write_file_atomic(path, content, AtomicWriteMode{0644, false}));
  return Written{path};
}

Result<std::string> ask_xlsx_path(Destination& to, std::string_view default_name, std::string_view title_key) {
  return ask_save_path(to, default_name, i18n::localize(title_key), i18n::localize("export_xlsx_filter"), "*.xlsx");
}

Result<Written> save_xlsx(Destination& to, std::string_view default_name, std::span<const xlsx::XlsxSheet> sheets) {
  auto path = TRY(ask_xlsx_path(to, default_name));
  if (path.empty()) return Written{};
  TRY(xlsx::write_xlsx(path, sheets));
  return Written{path};
}

}  // namespace tobrin::unback::export_
