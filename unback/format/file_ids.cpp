#include "unback/format/file_ids.h"

#include "base/log.h"
#include "base/strings.h"

namespace tobrin::unback::format {

namespace {

// Enough of a refused id to find its row; a hostile one may be any length.
constexpr std::size_t kLoggedIdBytes = 64;

}  // namespace

bool is_file_id(std::string_view file_id) { return file_id.size() == kFileIdLength && is_lower_hex(file_id); }

std::optional<std::string> stored_file_path(std::string_view file_id) {
  if (!is_file_id(file_id)) return std::nullopt;
  std::string out;
  out.reserve(3 + kFileIdLength);
  out.append(file_id.substr(0, 2)).append("/").append(file_id);
  return out;
}

std::optional<std::string> stored_file_of_row(std::string_view file_id) {
  auto path = stored_file_path(file_id);
  if (!path)
    log::warn("backup record: a manifest row is skipped, its file id is not 40 lower-case hex digits",
              {{"fileID", std::string(file_id.substr(0, kLoggedIdBytes))}});
  return path;
}

}  // namespace tobrin::unback::format
