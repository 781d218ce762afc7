#include "server/key_folder.h"

#include <algorithm>

#include "base/file_util.h"

namespace tobrin::server {

Result<std::vector<FolderEntry>> EmbeddedKeyFolder::list() const {
  std::vector<FolderEntry> out;
  for (const auto& f : files_) out.push_back({std::string(f.name), f.is_folder});
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> EmbeddedKeyFolder::read(const std::string& name) const {
  for (const auto& f : files_) {
    if (f.name == name && !f.is_folder) return std::string(f.content);
  }
  return fail("open " + name + ": no such embedded file", ErrorKind::kNotFound);
}

Result<std::vector<FolderEntry>> DiskKeyFolder::list() const {
  std::error_code ec;
  std::vector<FolderEntry> out;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    out.push_back({it->path().filename().string(), it->is_directory(type_ec)});
  }
  if (ec) return fail("list " + dir_.string() + ": " + ec.message(), ErrorKind::kIo);
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> DiskKeyFolder::read(const std::string& name) const { return read_file(dir_ / name); }

}  // namespace tobrin::server
