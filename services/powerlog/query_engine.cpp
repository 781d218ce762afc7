#include "services/powerlog/query_engine.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "base/strings.h"
#include "base/text_index.h"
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

// A value's text as one part of a joined key: a text holding the key's
// separators cannot run into its neighbour.
void append_key_part(std::string& key, const Cell& c) {
  const std::size_t from = key.size();
  append_cell_text(key, c);
  if (c.kind == Cell::Kind::kText || c.kind == Cell::Kind::kBlob) escape_key_part(key, from);
}

// The rows' record keys: the texts of ID and timestamp joined. Keys of an
// integer ID and a real time are held as the two numbers, which name their
// texts one to one (the shortest digits of a double read back to it); the
// first key of another kind moves them all to texts, so 5 and "5" still meet.
class RecordIndex {
 public:
  // The value stored for the key, and whether it was added now with `value`;
  // the pointer holds until the next addition.
  std::pair<std::size_t*, bool> try_emplace(const Cell& id, const Cell& when, std::size_t value) {
    if (!as_texts_ && id.kind == Cell::Kind::kInteger && when.kind == Cell::Kind::kReal && !std::isnan(when.real))
      return numbers(id.integer, std::bit_cast<std::uint64_t>(when.real), value);
    if (!as_texts_) to_texts();
    text_key(id, when);
    return texts_.try_emplace(key_, value);
  }

 private:
  struct Slot {
    std::int64_t id = 0;
    std::uint64_t when = 0;
    std::size_t value = 0;
    bool used = false;
  };
  static std::uint64_t hash(std::int64_t id, std::uint64_t when) {
    std::uint64_t h = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull ^ when;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }
  Slot& slot_for(std::int64_t id, std::uint64_t when) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(id, when) & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (!s.used || (s.id == id && s.when == when)) return s;
    }
  }
  std::pair<std::size_t*, bool> numbers(std::int64_t id, std::uint64_t when, std::size_t value) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = slot_for(id, when);
    if (s.used) return {&s.value, false};
    s = Slot{id, when, value, true};
    ++used_;
    return {&s.value, true};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.used) slot_for(s.id, s.when) = s;
    }
  }
  void text_key(const Cell& id, const Cell& when) {
    key_.clear();
    append_key_part(key_, id);
    key_ += '|';
    append_key_part(key_, when);
  }
  void to_texts() {
    as_texts_ = true;
    for (const Slot& s : slots_) {
      if (!s.used) continue;
      Cell id, when;
      id.kind = Cell::Kind::kInteger;
      id.integer = s.id;
      when.kind = Cell::Kind::kReal;
      when.real = std::bit_cast<double>(s.when);
      text_key(id, when);
      texts_.try_emplace(key_, s.value);
    }
    slots_ = {};
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  bool as_texts_ = false;
  TextIndex texts_;
  std::string key_;
};

struct RowCollection {
  // Content keys of the rows without a record key. A row with one can only
  // repeat a row of its own record, so its key is compared there instead.
  TextIndex seen;
  RecordIndex record_index;
  TextPool contents;
  // Parallel to the result: the content key of the record's first row, made
  // when a second row of the record comes (empty until then: the row is still
  // as it was read, no merge having touched it).
  std::vector<std::string_view> row_contents;
  std::unordered_multimap<std::size_t, std::string_view> more_contents;  // later distinct rows of a record
  std::vector<std::size_t> row_segments;
  // Column lists seen so far, by their names joined; a row's content key starts with its list's number.
  std::unordered_map<std::string, std::uint32_t> list_numbers;
  std::string key, other_key;  // reused for every row
};

std::uint32_t column_list_of(const sqlite::Statement& st, RowCollection& state, FlatRows& result) {
  ColumnList list;
  std::string joined;
  for (int c = 0; c < st.column_count(); ++c) {
    list.names.push_back(st.column_name(c));
    const std::size_t from = joined.size();
    joined += list.names.back();
    escape_key_part(joined, from);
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

// Every value's text in column order, a null told apart from an empty text.
void content_key(const FlatRows& table, const FlatRow& row, std::string& key) {
  key = std::to_string(row.columns);
  key += '#';
  const std::size_t n = table.column_lists[row.columns].names.size();
  for (std::size_t c = 0; c < n; ++c) {
    append_key_part(key, row.cells[c]);
    key += '|';
    if (row.cells[c].kind == Cell::Kind::kNull) key += '\x01';
  }
}

// Whether two rows have the same content key, told from their cells when
// every value is a number or null: such texts hold no separator, so the keys
// match exactly when each value's text and nullness do. Nullopt: a text or
// bytes value, compare the keys.
std::optional<bool> same_numeric_content(const FlatRows& table, const FlatRow& a, const FlatRow& b) {
  using K = Cell::Kind;
  if (a.columns != b.columns) return false;  // the keys start with different list numbers
  const std::size_t n = table.column_lists[a.columns].names.size();
  std::string x_text, y_text;
  for (std::size_t c = 0; c < n; ++c) {
    const Cell &x = a.cells[c], &y = b.cells[c];
    if (x.kind == K::kText || x.kind == K::kBlob || y.kind == K::kText || y.kind == K::kBlob) return std::nullopt;
    if (x.kind != y.kind) {
      if (x.kind == K::kNull || y.kind == K::kNull) return false;
      // An integer and a real can print alike (5 and 5.0).
      x_text.clear();
      y_text.clear();
      append_cell_text(x_text, x);
      append_cell_text(y_text, y);
      if (x_text != y_text) return false;
    } else if (x.kind == K::kInteger) {
      if (x.integer != y.integer) return false;
    } else if (x.kind == K::kReal) {
      // Distinct doubles print distinct shortest digits; every NaN prints alike.
      const bool both_nan = std::isnan(x.real) && std::isnan(y.real);
      if (!both_nan && std::bit_cast<std::uint64_t>(x.real) != std::bit_cast<std::uint64_t>(y.real)) return false;
    }
  }
  return true;
}

std::string_view trimmed_text(const Cell& c, std::string& scratch) {
  if (c.kind == Cell::Kind::kText || c.kind == Cell::Kind::kBlob) return trim(c.view());
  scratch.clear();
  append_cell_text(scratch, c);
  return trim(scratch);
}

// Fills the primary row's placeholder values from the secondary row.
void merge_row_values(FlatRows& table, FlatRow& primary, const FlatRow& secondary) {
  const ColumnList& columns = table.column_lists[primary.columns];
  const ColumnList& other = table.column_lists[secondary.columns];
  bool marked = primary.merged_from.kind != Cell::Kind::kNull || columns.find(kMergeMarkerKey) >= 0;
  std::string scratch;
  for (std::uint32_t c : columns.by_name) {
    Cell& v = primary.cells[c];
    // Only texts can start with the placeholder prefix.
    if (v.kind != Cell::Kind::kText && v.kind != Cell::Kind::kBlob) continue;
    std::string_view s = trim(v.view());
    if (!s.starts_with(kPlaceholderPrefix)) continue;
    int o = other.find(columns.names[c]);
    std::string_view t = o < 0 ? std::string_view() : trimmed_text(secondary.cells[static_cast<std::size_t>(o)], scratch);
    if (t.empty() || t.starts_with(kForeignValuePrefix)) continue;
    if (!marked && is_attribution_column(columns.names[c])) {
      primary.merged_from = table.store.keep(Cell::Kind::kText, s);
      marked = true;
    }
    v = table.store.keep(Cell::Kind::kText, t);
  }
}

Cell read_cell(const sqlite::Statement& st, int column, CellStore& store) {
  Cell c;
  switch (st.column_type(column)) {
    case sqlite::Statement::Type::kInteger:
      c.kind = Cell::Kind::kInteger;
      c.integer = st.column_int64(column);
      break;
    case sqlite::Statement::Type::kReal:
      c.kind = Cell::Kind::kReal;
      c.real = st.column_double(column);
      break;
    case sqlite::Statement::Type::kText: return store.keep(Cell::Kind::kText, st.column_text_view(column));
    case sqlite::Statement::Type::kBlob: {
      auto bytes = st.column_blob_view(column);
      return store.keep(Cell::Kind::kBlob,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case sqlite::Statement::Type::kNull: break;
  }
  return c;
}

// What a read's rows share: their column list and where its key columns are.
struct ReadShape {
  std::uint32_t list = 0;
  std::size_t columns = 0;
  std::vector<bool> timed;
  int id_column = -1;
  int when_column = -1;
};

ReadShape shape_of(const sqlite::Statement& st, RowCollection& state, FlatRows& result) {
  ReadShape shape;
  shape.list = column_list_of(st, state, result);
  const ColumnList& names = result.column_lists[shape.list];
  shape.columns = names.names.size();
  for (const auto& n : names.names) shape.timed.push_back(is_time_column(n));
  shape.id_column = names.find("ID");
  shape.when_column = names.find(kRecordTimeColumn);
  return shape;
}

// The statement's current row in new cells, times made absolute.
FlatRow read_row(const Segment& seg, const sqlite::Statement& st, const ReadShape& shape, FlatRows& result) {
  FlatRow row;
  row.columns = shape.list;
  row.cells = result.store.allocate(shape.columns);
  for (std::size_t c = 0; c < shape.columns; ++c) {
    Cell v = read_cell(st, static_cast<int>(c), result.store);
    if (shape.timed[c]) {
      double t = cell_number(v);
      if (t > 0) {
        v = Cell{};
        v.kind = Cell::Kind::kReal;
        v.real = seg.absolute(t);
      }
    }
    row.cells[c] = v;
  }
  return row;
}

// Adds a row unless it repeats one already there, merging a second row of a
// record into the first; false when the row was dropped.
bool add_row(PowerlogQuery& query, std::size_t i, const ReadShape& shape, FlatRow row, RowCollection& state,
             FlatRows& result) {
  std::string& key = state.key;
  const bool keyed = shape.id_column >= 0 && shape.when_column >= 0 &&
                     row.cells[static_cast<std::size_t>(shape.id_column)].kind != Cell::Kind::kNull;
  if (!keyed) {
    content_key(result, row, key);
    if (!state.seen.try_emplace(key, 0).second) return false;
  } else {
    auto [at, fresh] = state.record_index.try_emplace(row.cells[static_cast<std::size_t>(shape.id_column)],
                                                      row.cells[static_cast<std::size_t>(shape.when_column)],
                                                      result.rows.size());
    if (!fresh) {
      const std::size_t p = *at;
      if (state.row_contents[p].empty()) {
        // The record's first row is still as read: an exact copy of it is told from the cells.
        if (auto same = same_numeric_content(result, result.rows[p], row); same && *same) return false;
        content_key(result, result.rows[p], state.other_key);
        state.row_contents[p] = state.contents.keep(state.other_key);
      }
      content_key(result, row, key);
      auto [from, to] = state.more_contents.equal_range(p);
      if (state.row_contents[p] == key || std::any_of(from, to, [&](const auto& e) { return e.second == key; }))
        return false;
      state.more_contents.emplace(p, state.contents.keep(key));
      std::size_t j = state.row_segments[p];
      if (j != i && segment_data_end(query, i) > segment_data_end(query, j)) {
        merge_row_values(result, row, result.rows[p]);
        result.rows[p] = row;
        state.row_segments[p] = i;
      } else {
        merge_row_values(result, result.rows[p], row);
      }
      return true;
    }
  }
  state.row_contents.emplace_back();
  result.rows.push_back(row);
  state.row_segments.push_back(i);
  return true;
}

void collect_rows(PowerlogQuery& query, std::size_t i, sqlite::Statement& st, RowCollection& state,
                  FlatRows& result) {
  const ReadShape shape = shape_of(st, state, result);
  for (;;) {
    auto more = st.step();
    if (!more || !*more) return;
    // A dropped row's cells are the last ones allocated: they are reused.
    if (!add_row(query, i, shape, read_row(query.segments[i], st, shape, result), state, result))
      result.store.give_back(shape.columns);
  }
}

// Prepares `sql` with its parameters bound; nullopt when that fails.
std::optional<sqlite::Statement> prepared(Segment& seg, const std::string& sql, const std::vector<double>& params) {
  auto st = seg.db.prepare(sql);
  if (!st) return std::nullopt;
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (!st->bind_real(static_cast<int>(p + 1), params[p])) return std::nullopt;
  }
  return std::move(*st);
}

// Runs a read and collects its rows; false when the statement fails to prepare or bind.
bool read_into(PowerlogQuery& query, std::size_t i, const std::string& sql, const std::vector<double>& params,
               RowCollection& state, FlatRows& result) {
  auto st = prepared(query.segments[i], sql, params);
  if (!st) return false;
  collect_rows(query, i, *st, state, result);
  return true;
}

int compare_real_integer(double r, std::int64_t i) {
  if (r < -9223372036854775808.0) return -1;
  if (r >= 9223372036854775808.0) return 1;
  const auto whole = static_cast<std::int64_t>(r);
  if (whole != i) return whole < i ? -1 : 1;
  const double rest = r - static_cast<double>(whole);
  return (rest > 0) - (rest < 0);
}

// SQLite's order of two numbers: integers and reals by value, exactly. Nullopt when either is no number.
std::optional<int> compare_numbers(const Cell& a, const Cell& b) {
  using K = Cell::Kind;
  const bool a_real = a.kind == K::kReal && !std::isnan(a.real), b_real = b.kind == K::kReal && !std::isnan(b.real);
  if (a.kind == K::kInteger && b.kind == K::kInteger) return (a.integer > b.integer) - (a.integer < b.integer);
  if (a_real && b_real) return (a.real > b.real) - (a.real < b.real);
  if (a_real && b.kind == K::kInteger) return compare_real_integer(a.real, b.integer);
  if (a.kind == K::kInteger && b_real) return -compare_real_integer(b.real, a.integer);
  return std::nullopt;
}

// The rows of `sql` in the order "<sql> ORDER BY timestamp, ID" gives them.
// Power-log rows are mostly stored in that order already: when the plain read
// gives both columns as numbers in strictly increasing (timestamp, ID) order,
// that is the one order the sort can give (nothing ties), so SQLite is not
// asked to sort. Any other read is run again with the ORDER BY.
bool read_in_time_order(PowerlogQuery& query, std::size_t i, const std::string& sql, const std::vector<double>& params,
                        RowCollection& state, FlatRows& result) {
  auto st = prepared(query.segments[i], sql, params);
  if (!st) return false;
  const ReadShape shape = shape_of(*st, state, result);
  bool ordered = shape.id_column >= 0 && shape.when_column >= 0;
  std::vector<FlatRow> staged;
  Cell last_when, last_id;
  while (ordered) {
    auto more = st->step();
    if (!more) ordered = false;
    if (!more || !*more) break;
    // Compared as stored: the sort sees the times before they are made absolute.
    const Cell when = read_cell(*st, shape.when_column, result.store);
    const Cell id = read_cell(*st, shape.id_column, result.store);
    if (staged.empty()) {
      ordered = compare_numbers(when, when) && compare_numbers(id, id);
    } else {
      auto by_time = compare_numbers(last_when, when), by_id = compare_numbers(last_id, id);
      ordered = by_time && by_id && (*by_time < 0 || (*by_time == 0 && *by_id < 0));
    }
    last_when = when;
    last_id = id;
    staged.push_back(read_row(query.segments[i], *st, shape, result));
  }
  if (!ordered) return read_into(query, i, sql + " ORDER BY \"timestamp\", \"ID\"", params, state, result);
  for (const FlatRow& row : staged) (void)add_row(query, i, shape, row, state, result);
  return true;
}

}  // namespace

int ColumnList::find(std::string_view name) const {
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (names[c] == name) return static_cast<int>(c);
  }
  return -1;
}

Row FlatRows::take_row(const FlatRow& row) const {
  Row out;
  const auto& names = column_lists[row.columns].names;
  for (std::size_t c = 0; c < names.size(); ++c) out.insert_or_assign(names[c], cell_value(row.cells[c]));
  if (row.merged_from.kind != Cell::Kind::kNull)
    out.insert_or_assign(std::string(kMergeOriginalKey), cell_value(row.merged_from));
  return out;
}

double cell_number(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kInteger: return static_cast<double>(c.integer);
    case Cell::Kind::kReal: return c.real;
    case Cell::Kind::kText:
    case Cell::Kind::kBlob: return text_as_number(c.view());
    case Cell::Kind::kNull: break;
  }
  return 0;
}

void append_cell_text(std::string& out, const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kInteger: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, c.integer);
      out.append(buf, static_cast<std::size_t>(r.ptr - buf));
      break;
    }
    case Cell::Kind::kReal: append_double_text(out, c.real); break;
    case Cell::Kind::kText:
    case Cell::Kind::kBlob: out += c.view(); break;
    case Cell::Kind::kNull: break;
  }
}

RowValue cell_value(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kInteger: return c.integer;
    case Cell::Kind::kReal: return c.real;
    case Cell::Kind::kText: return std::string(c.view());
    case Cell::Kind::kBlob: return BlobValue{std::string(c.view())};
    case Cell::Kind::kNull: break;
  }
  return std::monostate{};
}

namespace {
constexpr std::size_t kCellBlock = std::size_t{1} << 16;
}  // namespace

Cell* CellStore::allocate(std::size_t n) {
  if (n > room_) {
    std::size_t size = std::max(kCellBlock, n);
    blocks_.push_back(std::make_unique<Cell[]>(size));
    next_ = blocks_.back().get();
    room_ = size;
  }
  Cell* out = next_;
  next_ += n;
  room_ -= n;
  return out;
}

void CellStore::give_back(std::size_t n) {
  next_ -= n;
  room_ += n;
}

Cell CellStore::keep(Cell::Kind kind, std::string_view bytes) {
  Cell c;
  c.kind = kind;
  c.size = static_cast<std::uint32_t>(bytes.size());
  c.bytes = texts_.keep(bytes).data();
  return c;
}

double segment_data_end(PowerlogQuery& query, std::size_t i) {
  if (query.segment_data_ends.size() != query.segments.size()) query.segment_data_ends.assign(query.segments.size(), std::nullopt);
  auto& entry = query.segment_data_ends[i];
  if (!entry) {
    auto& seg = query.segments[i];
    double latest = 0;
    for (auto table : kTimeTables) {
      if (!table_exists(seg.db, table)) continue;
      if (auto t = seg.times(table).latest_above_zero; t && *t > latest) latest = *t;
    }
    entry = seg.absolute(latest);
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
  const std::string plain = "SELECT * FROM " + name;
  const std::string fallback = "SELECT * FROM " + name;
  for (std::size_t i = 0; i < query.segments.size(); ++i) {
    Segment& seg = query.segments[i];
    if (!table_exists(seg.db, table)) continue;
    if (!windowed) {
      if (!read_in_time_order(query, i, plain, {}, state, result)) read_into(query, i, fallback, {}, state, result);
      continue;
    }
    if (!seg.times(table).latest) {
      if (!read_into(query, i, "SELECT * FROM " + name + " ORDER BY \"ID\"", {}, state, result))
        read_into(query, i, fallback, {}, state, result);
      continue;
    }
    const double from = query.window_start_sec - 3600;
    const double to = query.window_end_sec + 3600;
    auto clause = seg.time_window_clause(from, to);
    if (!read_in_time_order(query, i, "SELECT * FROM " + name + " WHERE " + clause.condition, clause.params, state,
                            result)) {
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
    order.emplace_back(c < 0 ? 0.0 : cell_number(row.cells[static_cast<std::size_t>(c)]), r);
  }
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The reads come back mostly in time order already.
  if (!std::is_sorted(order.begin(), order.end(), by_key)) {
    std::stable_sort(order.begin(), order.end(), by_key);
    std::vector<FlatRow> sorted;
    sorted.reserve(result.rows.size());
    for (const auto& [key, r] : order) sorted.push_back(result.rows[r]);
    result.rows = std::move(sorted);
  }
  return result;
}

std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed) {
  FlatRows read = read_table(query, table, windowed);
  std::vector<Row> out;
  out.reserve(read.rows.size());
  for (const auto& row : read.rows) out.push_back(read.take_row(row));
  return out;
}

}  // namespace tobrin::services::powerlog
