// A folder that a test puts beside a tree the code under test may only work
// inside: files, a nested file and empty sub-folders (what a careless sweep
// or a write through a link would change first). unchanged() compares it with
// what it held when made. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace tobrin::test_util {

// Every entry below `root` (links not followed) with its kind and, for a
// file, its bytes; for a link, its target.
inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  if (ec) out["?"] = "unreadable: " + ec.message();
  return out;
}

class SentinelFolder {
 public:
  explicit SentinelFolder(std::filesystem::path root) : root_(std::move(root)) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "nested" / "empty-too");
    std::ofstream(root_ / "secret.txt") << "secret";
    std::ofstream(root_ / "nested" / "deep.txt") << "deep";
    before_ = folder_snapshot(root_);
  }
  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }
  // What changed below it, as a gtest verdict.
  ::testing::AssertionResult unchanged() const {
    auto now = folder_snapshot(root_);
    if (now == before_) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the folder beside the tree changed:";
    for (const auto& [rel, what] : before_)
      if (auto it = now.find(rel); it == now.end() || it->second != what)
        failure << " [" << rel << " was " << what << "]";
    for (const auto& [rel, what] : now)
      if (!before_.contains(rel)) failure << " [" << rel << " is new: " << what << "]";
    return failure;
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> before_;
};

}  // namespace tobrin::test_util
