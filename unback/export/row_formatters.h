// The rows of the two kinds that give more than one row per record: the
// home-screen layout (folders depth first below their own row) and WhatsApp
// call aggregates (a row per detail, else one). Internal to the table
// builder; a malformed record is noted in its view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unback/export/record_view.h"
#include "unback/export/table_builder.h"

namespace tobrin::unback::export_ {

using Rows = std::vector<std::vector<std::string>>;

// Folders nested deeper than this fail the table.
inline constexpr int kMaxFolderDepth = 32;

// Eight cells per item: area, page, row, column, name, bundle id, type, parent.
void append_home_screen_rows(Rows& rows, const std::vector<RecordView>& items, const std::string& area,
                             const std::string& parent, int depth = 0);

struct CallFacts {
  bool incoming = false;
  bool missed = false;
  bool video = false;
  std::int64_t duration = 0;
  std::int64_t time = 0;
};

// Six cells: number, name, direction, kind, duration (or the missed label), time.
void append_whatsapp_call_row(Rows& rows, const RecordView& call, const CallFacts& facts, const RecordLabels& labels);

}  // namespace tobrin::unback::export_
