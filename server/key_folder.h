// A folder of key files: the one built into the program (its files embedded
// at build time) or one on disk (tests, tools).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tobrin::server {

struct FolderEntry {
  std::string name;
  bool is_folder = false;
};

class KeyFolder {
 public:
  virtual ~KeyFolder() = default;
  // The entries in name order.
  virtual Result<std::vector<FolderEntry>> list() const = 0;
  virtual Result<std::string> read(const std::string& name) const = 0;
};

// One entry of a folder embedded at build time.
struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
  bool is_folder = false;
};

class EmbeddedKeyFolder final : public KeyFolder {
 public:
  explicit EmbeddedKeyFolder(std::span<const EmbeddedFile> files) : files_(files) {}
  Result<std::vector<FolderEntry>> list() const override;
  Result<std::string> read(const std::string& name) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

class DiskKeyFolder final : public KeyFolder {
 public:
  explicit DiskKeyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::vector<FolderEntry>> list() const override;
  Result<std::string> read(const std::string& name) const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace tobrin::server
