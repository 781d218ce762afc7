// A folder beside a root under test, holding files and empty sub-folders,
// whose contents must come out of the test exactly as they went in: proof
// that nothing outside the root was written, linked or removed.
// Test code only.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tobrin::test_util {

// Every entry below `dir` by its relative path: "dir", "file:<bytes>" or
// "link:<target>" (links are not followed).
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

class Sentinel {
 public:
  explicit Sentinel(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "empty");
    std::filesystem::create_directories(dir_ / "sub" / "empty");
    std::ofstream(dir_ / "secret.txt") << "secret";
    std::ofstream(dir_ / "sub" / "kept.txt") << "kept";
    before_ = tree_snapshot(dir_);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  bool unchanged() const { return tree_snapshot(dir_) == before_; }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> before_;
};

}  // namespace tobrin::test_util
