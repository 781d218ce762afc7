// A folder beside a root under test that no call on the root may touch: a
// few files and empty sub-folders, and a picture of every entry (its kind,
// bytes, link target and hard-link count, so that a link made to one of its
// files shows too) to compare after the call. Test code only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tobrin::test_util {

class SentinelDir {
 public:
  explicit SentinelDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "nested/empty");
    std::ofstream(dir_ / "file.txt") << "sentinel";
    std::ofstream(dir_ / "nested/deep.txt") << "deep sentinel";
    before_ = picture();
  }

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  // Entry (relative path) -> what it is now.
  std::map<std::string, std::string> picture() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(dir_, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), dir_).string();
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      if (S_ISLNK(st.st_mode)) {
        out[rel] = "link:" + fs::read_symlink(it->path()).string();
      } else if (S_ISDIR(st.st_mode)) {
        out[rel] = "dir";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        out[rel] = "file x" + std::to_string(st.st_nlink) + ":" +
                   std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    return out;
  }
  // The picture taken when the folder was made.
  const std::map<std::string, std::string>& before() const { return before_; }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> before_;
};

}  // namespace tobrin::test_util
