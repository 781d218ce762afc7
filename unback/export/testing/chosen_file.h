// A destination that answers every request with one path, for benchmarks
// that run the same export round after round. Test code only.
#pragma once

#include <string>

#include "unback/export/destination.h"

namespace tobrin::unback::export_ {

struct ChosenFile final : Destination {
  std::string path;
  Result<std::string> file(const FileRequest&) override { return path; }
};

}  // namespace tobrin::unback::export_
