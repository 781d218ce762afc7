// The localised table every table writer receives.
#pragma once

#include <string>
#include <vector>

namespace tobrin::unback::export_ {

struct ExportTable {
  std::vector<std::string> header_keys;  // message keys of the headers; may be shorter than headers
  std::vector<std::string> headers;      // their texts: the number of columns
  std::vector<std::vector<std::string>> rows;
};

}  // namespace tobrin::unback::export_
