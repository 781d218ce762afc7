// The stored file of a manifest row. A record keeps the bytes of each row at
// <first two characters of its file id>/<file id>; the id is read from the
// record's manifest database, which came from a device or from another
// person, so it is input like any other: only the device's form, 40
// lower-case hex digits (a SHA-1), ever becomes a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::unback::format {

inline constexpr std::size_t kFileIdLength = 40;

bool is_file_id(std::string_view file_id);

// The row's stored file, "/"-separated below the record folder; nullopt
// when `file_id` is not a file id.
std::optional<std::string> stored_file_path(std::string_view file_id);
// The same for a row about to be read, copied or removed: a row whose id is
// refused is logged (warning) as skipped.
std::optional<std::string> stored_file_of_row(std::string_view file_id);

}  // namespace tobrin::unback::format
