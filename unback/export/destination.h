// Where an export goes and what it wrote. An exporter asks its destination
// for the file once it knows the default name, after its input has been
// read and checked, so bad input fails before anyone is asked. The app
// answers with its save dialog, tests with paths of their own. A chosen
// name without an extension gets the format's, so the file never shares its
// name with its companion folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::export_ {

// One file to ask for: its default name and one filter (texts translated).
struct FileRequest {
  std::string default_name;
  std::string title;
  std::string filter_name;
  std::string pattern;  // "*.csv"
};

class Destination {
 public:
  virtual ~Destination() = default;
  // The chosen file, "" when the user cancelled; blocks until answered.
  virtual Result<std::string> file(const FileRequest& request) = 0;
};

// What an export wrote. An empty path: the user cancelled and nothing was
// written.
struct Written {
  std::string path;
  bool cancelled() const { return path.empty(); }
};

// A refusal whose answer is the catalogue message `message_id` itself,
// with no error text of its own behind it.
struct CatalogueRefusal {
  std::string message_id;
};
Error catalogue_refusal(std::string_view message_id);

// The chosen file with the pattern's extension added when it has none; ""
// when cancelled.
Result<std::string> ask_save_path(Destination& to, std::string_view default_name, std::string_view title,
                                  std::string_view filter_name, std::string_view pattern);

// The file of a table format ("txt", "json", "sql" have their own title
// and filter texts; every other format the CSV texts with "*.<format>").
Result<std::string> ask_export_path(Destination& to, std::string_view default_name, std::string_view format);

// The workbook's file, asked under the message `title_key`.
Result<std::string> ask_xlsx_path(Destination& to, std::string_view default_name,
                                  std::string_view title_key = "export_xlsx_title");

// Asks for one file and writes the text as it is (no byte-order mark).
Result<Written> save_text_file(Destination& to, std::string_view default_name, std::string_view title,
                               std::string_view filter_name, std::string_view pattern, std::string_view content);

// Asks for the workbook's file and writes the sheets with write_xlsx.
Result<Written> save_xlsx(Destination& to, std::string_view default_name, std::span<const xlsx::XlsxSheet> sheets);

}  // namespace tobrin::unback::export_
