// Everything below a folder, to prove that a call left it as it was.
// Test code only.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tobrin::test_util {

// Each entry below `dir` by its relative path: "dir", "link:<target>" or
// "file:<contents>".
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
      std::ostringstream text;
      text << std::ifstream(it->path(), std::ios::binary).rdbuf();
      out[rel] = "file:" + text.str();
    }
  }
  return out;
}

}  // namespace tobrin::test_util
