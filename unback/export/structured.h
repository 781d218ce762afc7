// The structured table formats: a JSON document and a PostgreSQL script,
// with column keys made from the header keys and a table name made from the
// data-type key. Every identifier in the script is double-quoted and every
// value is a text literal or NULL, so a script loads whatever the headers
// and cells hold; ill-formed UTF-8 becomes U+FFFD in both formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unback/export/destination.h"
#include "unback/export/export_table.h"

namespace tobrin::unback::export_ {

// Trimmed, "export_" removed once, [a-z0-9_] kept, A-Z lowered, every other
// code point "_", outer "_" removed; "col<index+1>" when empty or starting
// with a digit.
std::string column_key(std::string_view header_key, std::size_t index);
// One key per header; a key taken before gets the first free "_<n>" (n from 2).
std::vector<std::string> unique_column_keys(const ExportTable& table);
// "tobrin_" + the data-type key by the same character rule ("data" when empty).
std::string table_identifier(std::string_view data_type);

// The JSON document (without the final line feed).
std::string table_json(std::string_view data_type, const ExportTable& table);
// The script.
std::string table_sql(std::string_view data_type, const ExportTable& table);
// "json" writes the document (plus a line feed), every other format the script.
Result<Written> write_structured_export(const std::string& path, std::string_view format,
                                        std::string_view data_type, const ExportTable& table);

// Comment text: CR LF, CR and LF become one blank each, NUL removed.
std::string sql_escape_text(std::string_view text);
// NUL removed; empty gives NULL; else a literal with "'" doubled.
std::string sql_quote(std::string_view text);
// The same without the NULL rule ('' for empty).
std::string sql_quote_raw(std::string_view text);
// NULL for 0 and below, else the local time as a literal.
std::string sql_time_literal(std::int64_t unix_seconds);
// "" for 0 and below; "<n> B" below 1024; else "%.1f KB/MB/GB/TB/PB" (binary units).
std::string format_byte_size(std::int64_t bytes);

}  // namespace tobrin::unback::export_
