#include "unback/export/structured.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <numeric>

#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/export/export_file.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::size_t kRowsPerInsert = 200;
constexpr std::string_view kSqlFirstLine = "-- Tobrin Dev Tools table export (PostgreSQL)";

struct StringSink {
  std::string text;
  std::string& buffer() { return text; }
  Result<void> flush_if_full() { return {}; }
};

// The character rule of keys and table names.
std::string map_key_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out += c;
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      ++i;
    } else {
      out += '_';
      (void)next_code_point(s, i);  // one underscore per code point; only the position counts
    }
  }
  return out;
}

std::string_view trim_underscores(std::string_view s) {
  const std::size_t b = s.find_first_not_of('_');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of('_') - b + 1);
}

std::string local_time(std::time_t t, const char* layout) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, layout, &tm));
}

// "2006-01-02T15:04:05+07:00".
std::string rfc3339_now() {
  std::string s = local_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%S%z");
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  const auto flush = [&](std::size_t to) {
    out.append(s.data() + run, to - run);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = decode_utf8(s, i, cp);
      if (n != 0 && cp != 0x2028 && cp != 0x2029) {
        i += n;
        continue;
      }
      flush(i);
      if (n == 0) {
        out += "\\ufffd";
        i += ill_formed_utf8_length(s, i);
      } else {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        i += n;
      }
      run = i;
      continue;
    }
    flush(i);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    run = ++i;
  }
  flush(s.size());
  out += '"';
}

const std::string& cell(const std::vector<std::string>& row, std::size_t i) {
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

template <class Sink>
Result<void> write_json(Sink& sink, std::string_view data_type, const ExportTable& table) {
  const std::vector<std::string> keys = unique_column_keys(table);
  // Row members in byte order of their keys (unique, so no column hides another).
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> member_heads(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    member_heads[i] = "      ";
    append_json_string(member_heads[i], keys[i]);
    member_heads[i] += ": ";
  }

  std::string& out = sink.buffer();
  out += "{\n  \"dataType\": ";
  append_json_string(out, data_type);
  out += ",\n  \"exportedAt\": ";
  append_json_string(out, rfc3339_now());
  out += ",\n  \"count\": " + std::to_string(table.rows.size()) + ",\n  \"columns\": [";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += i ? ",\n    {\n      \"key\": " : "\n    {\n      \"key\": ";
    append_json_string(out, keys[i]);
    out += ",\n      \"label\": ";
    append_json_string(out, table.headers[i]);
    out += "\n    }";
  }
  out += keys.empty() ? "],\n  \"rows\": [" : "\n  ],\n  \"rows\": [";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    std::string& o = sink.buffer();
    o += r ? ",\n    {" : "\n    {";
    for (std::size_t k = 0; k < order.size(); ++k) {
      o += k ? ",\n" : "\n";
      o += member_heads[order[k]];
      append_json_string(o, cell(table.rows[r], order[k]));
    }
    o += order.empty() ? "}" : "\n    }";
    TRY(sink.flush_if_full());
  }
  sink.buffer() += table.rows.empty() ? "]\n}" : "\n  ]\n}";
  return {};
}

void append_quoted_identifier(std::string& out, std::string_view name) {
  out += '"';
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_sql_quote(std::string& out, std::string_view text) {
  const bool has_nul = text.find('\0') != std::string_view::npos;
  std::string without_nul;
  if (has_nul) {
    without_nul.reserve(text.size());
    for (const char c : text)
      if (c != '\0') without_nul += c;
    text = without_nul;
  }
  if (text.empty()) {
    out += "NULL";
    return;
  }
  out += '\'';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\'') {
      out.append(text.data() + run, i + 1 - run);
      out += '\'';
      run = ++i;
    } else if (b >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = decode_utf8(text, i, cp);
      if (n != 0) {
        i += n;
        continue;
      }
      out.append(text.data() + run, i - run);
      append_utf8(out, kReplacementCharacter);
      i += ill_formed_utf8_length(text, i);
      run = i;
    } else {
      ++i;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '\'';
}

template <class Sink>
Result<void> write_sql(Sink& sink, std::string_view data_type, const ExportTable& table) {
  const std::vector<std::string> keys = unique_column_keys(table);
  std::string name;
  append_quoted_identifier(name, table_identifier(data_type));

  std::string& out = sink.buffer();
  out += kSqlFirstLine;
  out += "\n-- " + sql_escape_text(i18n::localize("export_sql_data_type")) + ": " + sql_escape_text(data_type);
  out += "\n-- " + sql_escape_text(i18n::localize("export_sql_exported_at")) + ": " +
         local_time(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
  for (std::size_t i = 0; i < keys.size(); ++i)
    out += "\n-- " + keys[i] + ": " + sql_escape_text(table.headers[i]);
  out += "\n\nCREATE TABLE " + name + " (";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += i ? ",\n  " : "\n  ";
    append_quoted_identifier(out, keys[i]);
    out += " TEXT";
  }
  out += "\n);\n\n";
  if (table.rows.empty() || keys.empty()) return {};

  std::string insert_head = "INSERT INTO " + name + " (";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) insert_head += ", ";
    append_quoted_identifier(insert_head, keys[i]);
  }
  insert_head += ") VALUES\n";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    std::string& o = sink.buffer();
    if (r % kRowsPerInsert == 0) o += insert_head;
    o += "  (";
    const auto& row = table.rows[r];
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) o += ", ";
      append_sql_quote(o, cell(row, i));
    }
    const bool batch_ends = r + 1 == table.rows.size() || (r + 1) % kRowsPerInsert == 0;
    o += batch_ends ? ");\n\n" : "),\n";
    TRY(sink.flush_if_full());
  }
  return {};
}

}  // namespace

std::string column_key(std::string_view header_key, std::size_t index) {
  std::string_view s = trim_unicode_space(header_key);
  if (s.starts_with("export_")) s.remove_prefix(7);
  const std::string mapped = map_key_characters(s);
  const std::string_view key = trim_underscores(mapped);
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return fmt::format("col{}", index + 1);
  return std::string(key);
}

std::vector<std::string> unique_column_keys(const ExportTable& table) {
  std::vector<std::string> keys;
  keys.reserve(table.headers.size());
  const auto taken = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    const std::string base = column_key(i < table.header_keys.size() ? table.header_keys[i] : "", i);
    std::string key = base;
    for (std::size_t n = 2; taken(key); ++n) key = fmt::format("{}_{}", base, n);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string table_identifier(std::string_view data_type) {
  const std::string mapped = map_key_characters(data_type);
  const std::string_view key = trim_underscores(mapped);
  return "tobrin_" + std::string(key.empty() ? "data" : key);
}

std::string table_json(std::string_view data_type, const ExportTable& table) {
  StringSink sink;
  MUST(write_json(sink, data_type, table));
  return std::move(sink.text);
}

std::string table_sql(std::string_view data_type, const ExportTable& table) {
  StringSink sink;
  MUST(write_sql(sink, data_type, table));
  return std::move(sink.text);
}

Result<Written> write_structured_export(const std::string& path, std::string_view format,
                                        std::string_view data_type, const ExportTable& table) {
  auto file = TRY(ExportFile::create(path));
  if (format == "json") {
    TRY(write_json(file, data_type, table));
    file.buffer() += '\n';
  } else {
    TRY(write_sql(file, data_type, table));
  }
  TRY(file.commit());
  return Written{path};
}

std::string sql_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += ' ';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += ' ';
    } else if (c != '\0') {
      out += c;
    }
  }
  return to_valid_utf8(out);
}

std::string sql_quote(std::string_view text) {
  std::string out;
  append_sql_quote(out, text);
  return out;
}

std::string sql_quote_raw(std::string_view text) {
  std::string out;
  append_sql_quote(out, text);
  return out == "NULL" && text.find_first_not_of('\0') == std::string_view::npos ? "''" : out;
}

std::string sql_time_literal(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "NULL";
  return "'" + local_time(static_cast<std::time_t>(unix_seconds), "%Y-%m-%d %H:%M:%S") + "'";
}

std::string format_byte_size(std::int64_t bytes) {
  if (bytes <= 0) return "";
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double v = static_cast<double>(bytes);
  for (const char* unit : {"KB", "MB", "GB", "TB"}) {
    v *= 1.0 / 1024;
    if (v < 1024) return fmt::format("{:.1f} {}", v, unit);
  }
  return fmt::format("{:.1f} PB", v * (1.0 / 1024));
}

}  // namespace tobrin::unback::export_
