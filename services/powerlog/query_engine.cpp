#include "services/powerlog/query_engine.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "base/strings.h"
#include "base/text_index.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/device_time.h"

namespace tobrin::services::powerlog {

namespace {

const RowValue kNothing{};

bool is_time_column(std::string_view name) {
  return std::find(std::begin(kTimeColumns), std::end(kTimeColumns), name) != std::end(kTimeColumns);
}
bool is_attribution_column(std::string_view name) {
  return std::find(std::begin(kAttributionColumns), std::end(kAttributionColumns), name) !=
         std::end(kAttributionColumns);
}

struct RowCollection {
  // Content keys of the rows without a record key. A row with one can only
  // repeat a row of its own record, so its key is compared there instead.
  TextIndex seen;
  TextIndex record_index;
  TextPool contents;
  std::vector<std::string_view> row_contents;  // parallel to the result: the content key of the record's first row
  std::unordered_multimap<std::size_t, std::string_view> more_contents;  // later distinct rows of a record
  std::vector<std::size_t> row_segments;
  // Column lists seen so far, by their names joined; a row's content key starts with its list's number.
  std::unordered_map<std::string, std::uint32_t> list_numbers;
};

std::uint32_t column_list_of(const sqlite::Statement& st, RowCollection& state, FlatRows& result) {
  ColumnList list;
  std::string joined;
  for (int c = 0; c < st.column_count(); ++c) {
    list.names.push_back(st.column_name(c));
    joined += list.names.back();
    joined += '|';
  }
  auto [it, fresh] = state.list_numbers.try_emplace(joined, static_cast<std::uint32_t>(result.column_lists.size()));
  if (fresh) {
    list.by_name.resize(list.names.size());
    std::iota(list.by_name.begin(), list.by_name.end(), 0u);
    std::stable_sort(list.by_name.begin(), list.by_name.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return list.names[a] < list.names[b]; });
    result.column_lists.push_back(std::move(list));
  }
  return it->second;
}

// Fills the primary row's placeholder values from the secondary row.
void merge_row_values(const FlatRows& table, FlatRow& primary, const FlatRow& secondary) {
  const ColumnList& columns = table.column_lists[primary.columns];
  const ColumnList& other = table.column_lists[secondary.columns];
  bool marked = !std::holds_alternative<std::monostate>(primary.merged_from) || columns.find(kMergeMarkerKey) >= 0;
  for (std::uint32_t c : columns.by_name) {
    RowValue& v = primary.values[c];
    // Only texts can start with the placeholder prefix.
    if (!std::holds_alternative<std::string>(v) && !std::holds_alternative<BlobValue>(v)) continue;
    std::string s(trim(value_as_text(v)));
    if (!s.starts_with(kPlaceholderPrefix)) continue;
    int o = other.find(columns.names[c]);
    std::string t = o < 0 ? "" : std::string(trim(value_as_text(secondary.values[static_cast<std::size_t>(o)])));
    if (t.empty() || t.starts_with(kForeignValuePrefix)) continue;
    v = std::move(t);
    if (!marked && is_attribution_column(columns.names[c])) {
      primary.merged_from = RowValue(std::move(s));
      marked = true;
    }
  }
}

void collect_rows(PowerlogQuery& query, std::size_t i, sqlite::Statement& st, RowCollection& state,
                  FlatRows& result) {
  const Segment& seg = query.segments[i];
  const std::uint32_t list = column_list_of(st, state, result);
  const ColumnList& names = result.column_lists[list];
  const std::size_t columns = names.names.size();
  std::vector<bool> timed;
  for (const auto& n : names.names) timed.push_back(is_time_column(n));
  const int id_column = names.find("ID"), when_column = names.find(kRecordTimeColumn);
  const std::string list_tag = std::to_string(list) + "#";
  // Where each column's text lies in the content key: the record key is cut from it.
  std::vector<std::pair<std::size_t, std::size_t>> spans(columns);
  std::string content_key, record_key;
  for (;;) {
    auto more = st.step();
    if (!more || !*more) return;
    FlatRow row;
    row.columns = list;
    row.values.reserve(columns);
    content_key = list_tag;
    for (std::size_t c = 0; c < columns; ++c) {
      RowValue v = column_value(st, static_cast<int>(c));
      if (timed[c]) {
        double t = value_as_number(v);
        if (t > 0) v = seg.absolute(t);
      }
      spans[c].first = content_key.size();
      append_value_text(content_key, v);
      spans[c].second = content_key.size() - spans[c].first;
      content_key += '|';
      // Null and empty text print alike; keep them apart.
      if (std::holds_alternative<std::monostate>(v)) content_key += '\x01';
      row.values.push_back(std::move(v));
    }
    const bool keyed = id_column >= 0 && when_column >= 0 &&
                       !std::holds_alternative<std::monostate>(row.values[static_cast<std::size_t>(id_column)]);
    if (!keyed) {
      if (!state.seen.try_emplace(content_key, 0).second) continue;
      state.row_contents.emplace_back();
    } else {
      const auto& id = spans[static_cast<std::size_t>(id_column)];
      const auto& when = spans[static_cast<std::size_t>(when_column)];
      record_key.assign(content_key, id.first, id.second);
      record_key += '|';
      record_key.append(content_key, when.first, when.second);
      auto [at, fresh] = state.record_index.try_emplace(record_key, result.rows.size());
      if (fresh) {
        state.row_contents.push_back(state.contents.keep(content_key));
      } else {
        const std::size_t p = *at;
        if (state.row_contents[p] == content_key) continue;
        auto [from, to] = state.more_contents.equal_range(p);
        if (std::any_of(from, to, [&](const auto& e) { return e.second == content_key; })) continue;
        state.more_contents.emplace(p, state.contents.keep(content_key));
        std::size_t j = state.row_segments[p];
        if (j != i && segment_data_end(query, i) > segment_data_end(query, j)) {
          merge_row_values(result, row, result.rows[p]);
          result.rows[p] = std::move(row);
          state.row_segments[p] = i;
        } else {
          merge_row_values(result, result.rows[p], row);
        }
        continue;
      }
    }
    result.rows.push_back(std::move(row));
    state.row_segments.push_back(i);
  }
}

// Runs a read and collects its rows; false when the statement fails to prepare or bind.
bool read_into(PowerlogQuery& query, std::size_t i, const std::string& sql, const std::vector<double>& params,
               RowCollection& state, FlatRows& result) {
  auto st = query.segments[i].db.prepare(sql);
  if (!st) return false;
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (!st->bind_real(static_cast<int>(p + 1), params[p])) return false;
  }
  collect_rows(query, i, *st, state, result);
  return true;
}

}  // namespace

int ColumnList::find(std::string_view name) const {
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (names[c] == name) return static_cast<int>(c);
  }
  return -1;
}

const RowValue& FlatRows::value(const FlatRow& row, std::string_view name) const {
  int c = column_lists[row.columns].find(name);
  if (c >= 0) return row.values[static_cast<std::size_t>(c)];
  return name == kMergeOriginalKey ? row.merged_from : kNothing;
}

Row FlatRows::take_row(FlatRow& row) const {
  Row out;
  const auto& names = column_lists[row.columns].names;
  for (std::size_t c = 0; c < names.size(); ++c) out.insert_or_assign(names[c], std::move(row.values[c]));
  if (!std::holds_alternative<std::monostate>(row.merged_from))
    out.insert_or_assign(std::string(kMergeOriginalKey), std::move(row.merged_from));
  return out;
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

FlatRows read_table(PowerlogQuery& query, std::string_view table, bool windowed) {
  windowed = windowed && query.window_end_sec > 0;
  FlatRows result;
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
  std::vector<int> sort_columns;
  for (const auto& list : result.column_lists) sort_columns.push_back(list.find(kRowSortColumn));
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(result.rows.size());
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const FlatRow& row = result.rows[r];
    int c = sort_columns[row.columns];
    order.emplace_back(c < 0 ? 0.0 : value_as_number(row.values[static_cast<std::size_t>(c)]), r);
  }
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The reads come back mostly in time order already.
  if (!std::is_sorted(order.begin(), order.end(), by_key)) {
    std::stable_sort(order.begin(), order.end(), by_key);
    std::vector<FlatRow> sorted;
    sorted.reserve(result.rows.size());
    for (const auto& [key, r] : order) sorted.push_back(std::move(result.rows[r]));
    result.rows = std::move(sorted);
  }
  return result;
}

std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed) {
  FlatRows read = read_table(query, table, windowed);
  std::vector<Row> out;
  out.reserve(read.rows.size());
  for (auto& row : read.rows) out.push_back(read.take_row(row));
  return out;
}

}  // namespace tobrin::services::powerlog
