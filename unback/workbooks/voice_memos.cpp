#include "unback/workbooks/voice_memos.h"

#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/export/payload_media.h"
#include "unback/export/table_builder.h"
#include "unback/workbooks/one_sheet.h"

namespace tobrin::unback::workbooks {

Result<export_::Written> build_voice_memos_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                           std::string_view payload) {
  auto path = export_::ask_xlsx_path(to, export_::default_export_name(data_type, ".xlsx"));
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto media = export_::decode_export_payload(unback_path, "voicememos", *path, payload);
  if (!media) return fail(media.error());
  auto table = export_::build_export_table("voicememos", payload, *media, {});
  if (!table) return fail(table.error());
  return write_one_sheet(*path, data_type, std::move(*table));
}

}  // namespace tobrin::unback::workbooks
