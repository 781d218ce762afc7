// The two delimited table formats. CSV: byte-order mark, fields joined by
// ",", rows ended by LF; a field is quoted (with '"' doubled) when it holds
// ',', '"', CR or LF, is exactly "\.", or begins with Unicode white space.
// TXT: byte-order mark, fields joined by tab, lines ended by CR LF; tab, CR
// and LF inside a field become one blank each. Rows are written as they come
// (no padding or cutting). Files are written through a temporary name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/export/destination.h"

namespace tobrin::unback::export_ {

using Row = std::vector<std::string>;

// Appends one row in either format.
void append_csv_row(std::string& out, const Row& row);
void append_txt_row(std::string& out, const Row& row);

// What was written, or the error of the write.
Result<Written> write_csv(const std::string& path, const Row& header, const std::vector<Row>& rows);
Result<Written> write_txt(const std::string& path, const Row& header, const std::vector<Row>& rows);
// "txt" writes TXT, every other format CSV.
Result<Written> write_delimited_export(const std::string& path, std::string_view format, const Row& header,
                                       const std::vector<Row>& rows);
// The same with rows handed over as they are made, so a long table is never
// held whole: `produce` gives each to `emit`, which returns false once the
// write failed (stop then). A failure of `produce` leaves no file.
using RowSink = std::function<bool(const Row&)>;
Result<Written> write_delimited_export(const std::string& path, std::string_view format, const Row& header,
                                       const std::function<Result<void>(const RowSink& emit)>& produce);

// Ask for the path (cancelled: nothing written), then write.
Result<Written> save_health_csv(Destination& to, const std::string& default_name, const Row& header,
                                const std::vector<Row>& rows);
Result<Written> save_health_txt(Destination& to, const std::string& default_name, const Row& header,
                                const std::vector<Row>& rows);

}  // namespace tobrin::unback::export_
