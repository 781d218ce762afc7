#include "unback/export/delimited.h"

#include <array>

#include "base/utf8.h"
#include "unback/export/export_file.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The bytes that force quotes anywhere in a field.
constexpr auto kQuoteBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(",\"\r\n")) t[c] = true;
  return t;
}();

bool starts_with_space(std::string_view field) {
  const auto first = static_cast<unsigned char>(field.front());
  if (first < 0x80) return first == ' ' || (first >= '\t' && first <= '\r');
  char32_t cp = 0;
  return decode_utf8(field, 0, cp) != 0 && is_unicode_space(cp);
}

bool csv_needs_quotes(std::string_view field) {
  if (field.empty()) return false;
  for (const char c : field)
    if (kQuoteBytes[static_cast<unsigned char>(c)]) return true;
  return field == "\\." || starts_with_space(field);
}

using AppendRow = void (*)(std::string&, const Row&);

template <typename EachRow>
Result<Written> write_table(const std::string& path, const Row& header, AppendRow append, EachRow&& each_row) {
  auto file = TRY(ExportFile::create(path));
  file.buffer() += kByteOrderMark;
  append(file.buffer(), header);
  Result<void> flushed;
  Result<void> produced = each_row([&](const Row& row) {
    append(file.buffer(), row);
    flushed = file.flush_if_full();
    return flushed.has_value();
  });
  TRY(std::move(flushed));
  TRY(std::move(produced));
  TRY(file.commit());
  return Written{path};
}

Result<Written> write_table(const std::string& path, const Row& header, const std::vector<Row>& rows,
                            AppendRow append) {
  return write_table(path, header, append, [&](const auto& emit) -> Result<void> {
    for (const Row& row : rows)
      if (!emit(row)) break;
    return {};
  });
}

Result<Written> save_health(Destination& to, const std::string& default_name, std::string_view format,
                            const Row& header, const std::vector<Row>& rows) {
  const auto path = TRY(ask_export_path(to, default_name, format));
  if (path.empty()) return Written{};
  return write_delimited_export(path, format, header, rows);
}

}  // namespace

void append_csv_row(std::string& out, const Row& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    const std::string& f = row[i];
    if (!csv_needs_quotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (std::size_t at = 0;;) {
      const std::size_t q = f.find('"', at);
      out.append(f, at, q == std::string::npos ? std::string::npos : q + 1 - at);
      if (q == std::string::npos) break;
      out += '"';
      at = q + 1;
    }
    out += '"';
  }
  out += '\n';
}

void append_txt_row(std::string& out, const Row& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += '\t';
    const std::size_t start = out.size();
    out += row[i];
    for (std::size_t k = start; k < out.size(); ++k) {
      if (out[k] == '\t' || out[k] == '\r' || out[k] == '\n') out[k] = ' ';
    }
  }
  out += "\r\n";
}

Result<Written> write_csv(const std::string& path, const Row& header, const std::vector<Row>& rows) {
  return write_table(path, header, rows, append_csv_row);
}

Result<Written> write_txt(const std::string& path, const Row& header, const std::vector<Row>& rows) {
  return write_table(path, header, rows, append_txt_row);
}

Result<Written> write_delimited_export(const std::string& path, std::string_view format, const Row& header,
                                       const std::vector<Row>& rows) {
  return format == "txt" ? write_txt(path, header, rows) : write_csv(path, header, rows);
}

Result<Written> write_delimited_export(const std::string& path, std::string_view format, const Row& header,
                                       const std::function<Result<void>(const RowSink& emit)>& produce) {
  return write_table(path, header, format == "txt" ? append_txt_row : append_csv_row,
                     [&](const auto& emit) { return produce(RowSink(emit)); });
}

Result<Written> save_health_csv(Destination& to, const std::string& default_name, const Row& header,
                                const std::vector<Row>& rows) {
  return save_health(to, default_name, "csv", header, rows);
}

Result<Written> save_health_txt(Destination& to, const std::string& default_name, const Row& header,
                                const std::vector<Row>& rows) {
  return save_health(to, default_name, "txt", header, rows);
}

}  // namespace tobrin::unback::export_
