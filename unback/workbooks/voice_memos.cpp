#include "unback/workbooks/voice_memos.h"

#include "unback/export/dialogs.h"
#include "unback/export/naming.h"
#include "unback/export/payload_media.h"
#include "unback/export/table_builder.h"
#include "unback/workbooks/one_sheet.h"

namespace tobrin::unback::workbooks {

core::ApiResult build_voice_memos_workbook(const std::string& unback_path, std::string_view data_type,
                                           std::string_view payload) {
  auto path = export_::ask_xlsx_path(export_::default_export_name(data_type, ".xlsx"));
  if (!path) return core::error_result(path.error());
  if (path->empty()) return core::ok();
  auto media = export_::decode_export_payload(unback_path, "voicememos", *path, payload);
  if (!media) return core::error_result(media.error());
  auto table = export_::build_export_table("voicememos", payload, *media, {});
  if (!table) return core::error_result(table.error());
  return write_one_sheet(*path, data_type, std::move(*table));
}

}  // namespace tobrin::unback::workbooks
