#include "services/powerlog/query_engine.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/device_time.h"

namespace tobrin::services::powerlog {

namespace {

bool is_time_column(std::string_view name) {
  return std::find(std::begin(kTimeColumns), std::end(kTimeColumns), name) != std::end(kTimeColumns);
}
bool is_attribution_column(std::string_view name) {
  return std::find(std::begin(kAttributionColumns), std::end(kAttributionColumns), name) !=
         std::end(kAttributionColumns);
}

struct RowCollection {
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::size_t> record_index;
  std::vector<std::size_t> row_segments;
  // Column lists seen so far; a row's content key starts with its list's number.
  std::unordered_map<std::string, std::size_t> schemas;
};

void collect_rows(PowerlogQuery& query, std::size_t i, sqlite::Statement& st, RowCollection& state,
                  std::vector<Row>& result) {
  const Segment& seg = query.segments[i];
  const int columns = st.column_count();
  std::vector<std::string> names;
  std::vector<bool> timed;
  std::string schema;
  for (int c = 0; c < columns; ++c) {
    names.push_back(st.column_name(c));
    timed.push_back(is_time_column(names.back()));
    schema += names.back() + "|";
  }
  const std::string schema_tag =
      std::to_string(state.schemas.try_emplace(schema, state.schemas.size()).first->second) + "#";
  static constexpr std::string_view kId = "ID";
  std::string content_key, record_key;
  for (;;) {
    auto more = st.step();
    if (!more || !*more) return;
    Row row;
    content_key = schema_tag;
    for (int c = 0; c < columns; ++c) {
      RowValue v = column_value(st, c);
      if (timed[c]) {
        double t = value_as_number(v);
        if (t > 0) v = seg.absolute(t);
      }
      append_value_text(content_key, v);
      content_key += '|';
      // Null and empty text print alike; keep them apart.
      if (std::holds_alternative<std::monostate>(v)) content_key += '\x01';
      row.insert_or_assign(names[c], std::move(v));
    }
    if (!state.seen.insert(content_key).second) continue;
    auto id = row.find(kId);
    auto when = row.find(kRecordTimeColumn);
    if (id != row.end() && when != row.end() && !std::holds_alternative<std::monostate>(id->second)) {
      record_key.clear();
      append_value_text(record_key, id->second);
      record_key += '|';
      append_value_text(record_key, when->second);
      if (auto it = state.record_index.find(record_key); it != state.record_index.end()) {
        std::size_t p = it->second;
        std::size_t j = state.row_segments[p];
        if (j != i && segment_data_end(query, i) > segment_data_end(query, j)) {
          merge_row_values(row, result[p]);
          result[p] = std::move(row);
          state.row_segments[p] = i;
        } else {
          merge_row_values(result[p], row);
        }
        continue;
      }
      state.record_index.emplace(record_key, result.size());
    }
    result.push_back(std::move(row));
    state.row_segments.push_back(i);
  }
}

// Runs a read and collects its rows; false when the statement fails to prepare or bind.
bool read_into(PowerlogQuery& query, std::size_t i, const std::string& sql, const std::vector<double>& params,
               RowCollection& state, std::vector<Row>& result) {
  auto st = query.segments[i].db.prepare(sql);
  if (!st) return false;
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (!st->bind_real(static_cast<int>(p + 1), params[p])) return false;
  }
  collect_rows(query, i, *st, state, result);
  return true;
}

}  // namespace

void merge_row_values(Row& primary, const Row& secondary) {
  std::vector<std::pair<std::string, std::string>> originals;
  for (auto& [k, v] : primary) {
    std::string s(trim(value_as_text(v)));
    if (!s.starts_with(kPlaceholderPrefix)) continue;
    auto other = secondary.find(k);
    std::string t = other == secondary.end() ? "" : std::string(trim(value_as_text(other->second)));
    if (t.empty() || t.starts_with(kForeignValuePrefix)) continue;
    v = t;
    if (is_attribution_column(k)) originals.emplace_back(k, s);
  }
  for (auto& [k, s] : originals) {
    if (!primary.contains(std::string(kMergeMarkerKey))) primary[std::string(kMergeOriginalKey)] = s;
  }
}

double segment_data_end(PowerlogQuery& query, std::size_t i) {
  if (query.segment_data_ends.size() != query.segments.size()) query.segment_data_ends.assign(query.segments.size(), std::nullopt);
  auto& entry = query.segment_data_ends[i];
  if (!entry) {
    auto& seg = query.segments[i];
    entry = seg.absolute(table_time_range(seg.db, kTimeTables).second);
  }
  return *entry;
}

std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed) {
  windowed = windowed && query.window_end_sec > 0;
  std::vector<Row> result;
  RowCollection state;
  if (query.segments.size() > 1) {
    for (std::size_t i = 0; i < query.segments.size(); ++i) segment_data_end(query, i);
  }
  const std::string name = sqlite::quote_identifier(table);
  const std::string plain = "SELECT * FROM " + name + " ORDER BY \"timestamp\", \"ID\"";
  const std::string fallback = "SELECT * FROM " + name;
  for (std::size_t i = 0; i < query.segments.size(); ++i) {
    Segment& seg = query.segments[i];
    if (!table_exists(seg.db, table)) continue;
    if (!windowed) {
      if (!read_into(query, i, plain, {}, state, result)) read_into(query, i, fallback, {}, state, result);
      continue;
    }
    std::optional<double> probe;
    if (auto st = seg.db.prepare("SELECT MAX(\"timestamp\") FROM " + name); st) {
      if (auto row = st->step(); row && *row && !st->column_is_null(0)) probe = st->column_double(0);
    }
    if (!probe) {
      if (!read_into(query, i, "SELECT * FROM " + name + " ORDER BY \"ID\"", {}, state, result))
        read_into(query, i, fallback, {}, state, result);
      continue;
    }
    const double from = query.window_start_sec - 3600;
    const double to = query.window_end_sec + 3600;
    auto clause = seg.time_window_clause(from, to);
    if (!read_into(query, i, "SELECT * FROM " + name + " WHERE " + clause.condition + " ORDER BY \"timestamp\", \"ID\"",
                   clause.params, state, result)) {
      read_into(query, i, fallback, {}, state, result);
      continue;
    }
    // The last record before the window: the state the day starts in.
    read_into(query, i,
              "SELECT * FROM " + name + " WHERE \"timestamp\" >= ? AND \"timestamp\" < ? ORDER BY \"timestamp\" DESC LIMIT 1",
              {kReferenceEpoch, from}, state, result);
    if (seg.time_base > 0)
      read_into(query, i,
                "SELECT * FROM " + name +
                    " WHERE \"timestamp\" > 0 AND \"timestamp\" < ? ORDER BY \"timestamp\" DESC LIMIT 1",
                {from - seg.time_base}, state, result);
  }
  // Sort keys read once per row; equal keys keep their read order.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(result.size());
  for (std::size_t r = 0; r < result.size(); ++r) {
    auto it = result[r].find(kRowSortColumn);
    order.emplace_back(it == result[r].end() ? 0.0 : value_as_number(it->second), r);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Row> sorted;
  sorted.reserve(result.size());
  for (const auto& [key, r] : order) sorted.push_back(std::move(result[r]));
  result = std::move(sorted);
  return result;
}

}  // namespace tobrin::services::powerlog
