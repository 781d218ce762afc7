#include "unback/readers/media/media_files.h"

#include <sys/stat.h>

#include <string>

#include "base/file_reader.h"
#include "base/io.h"
#include "unback/common/resolve_inside.h"

namespace tobrin::unback::media {

std::optional<Bytes> read_tree_file(std::string_view root, std::string_view path, std::uint64_t limit) {
  const auto real = common::real_path_inside(root, path);
  if (!real) return std::nullopt;
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
    return std::nullopt;
  auto reader = FileReader::open(*real);
  if (!reader) return std::nullopt;
  // The cap holds even when the file grows after the size was read.
  auto bytes = read_all(**reader, static_cast<std::size_t>(limit));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace tobrin::unback::media
