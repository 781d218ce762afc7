// The simulated device file system behind the AFC service: folders, files,
// symbolic and hard links, per-path permission denials, per-path close
// failures, advisory locks shared by every connection, and the device
// information figures. Thread-safe: every connection of every service of one
// device may use the same tree.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "testing/devsim/services/file_data.h"

namespace tobrin::devsim::services {

class AfcTree {
 public:
  struct Node {
    enum class Kind { kFile, kDir, kLink } kind = Kind::kFile;
    FileData data;
    std::map<std::string, std::shared_ptr<Node>> children;
    std::string link_target;
    std::int64_t mtime_ns = 0;
    std::int64_t btime_ns = 0;
    bool denied = false;            // every access answers "permission denied"
    std::uint64_t close_status = 0; // non-zero: closing a handle of it fails with this
    std::uint64_t open_status = 0;  // non-zero: opening it fails with this
    // Advisory lock: owner handle key (0 = free) and its kind.
    std::uint64_t lock_owner = 0;
    bool lock_exclusive = false;
    int shared_count = 0;
  };
  using NodePtr = std::shared_ptr<Node>;

  AfcTree();

  // ---- set-up and inspection for scenarios and tests (parents created) ----
  void add_dir(std::string_view path);
  void add_file(std::string_view path, Bytes data);
  void add_link(std::string_view path, std::string target);
  void deny(std::string_view path);
  // Empties the tree; the root folder stays.
  void clear();
  void fail_close(std::string_view path, std::uint64_t status);
  void fail_open(std::string_view path, std::uint64_t status);
  // Non-zero: every close of a handle opened for writing, and every remove,
  // fails with this (0 ends it). They reach files made after the call too.
  void fail_write_closes(std::uint64_t status);
  void fail_removes(std::uint64_t status);
  // A file under `dir` whose name is taken verbatim (it may hold "/" or
  // ".."), as a hostile device could list it.
  void add_file_named(std::string_view dir, std::string name, Bytes data);
  std::optional<Bytes> file_data(std::string_view path) const;
  bool exists(std::string_view path) const;

  std::string model = "iPhone15,2";
  // The device's room: a write that would grow the tree's bytes past it is
  // refused with "no space left" and writes nothing. The default room is
  // more than memory holds, so only a room a scenario sets is ever checked
  // (counting the tree's bytes walks every node).
  static constexpr std::uint64_t kDefaultTotalBytes = 128ull << 30;
  std::uint64_t total_bytes = kDefaultTotalBytes;
  std::uint64_t block_size = 4096;
  std::uint64_t used_bytes() const;
  // File-lock requests served, on every connection (the sync lock's attempts).
  std::atomic<int> lock_requests{0};
  // Handles open now, on every connection.
  std::atomic<int> open_handles{0};

  // ---- used by the service, under lock() ----
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
  std::condition_variable& lock_changed() const { return lock_cv_; }
  // Resolves a path from the root; intermediate links are followed, the last
  // element is followed only when `follow_last`. nullptr when missing.
  NodePtr resolve(std::string_view path, bool follow_last) const;
  // The parent folder of `path` (followed) and the last element's name.
  struct Slot {
    NodePtr parent;
    std::string name;
  };
  std::optional<Slot> slot(std::string_view path) const;
  NodePtr make_dirs(std::string_view path);  // nullptr when a file is in the way
  static std::int64_t now_ns();
  std::uint64_t write_close_status() const { return write_close_status_; }
  std::uint64_t remove_status() const { return remove_status_; }

 private:
  // Puts `node` at `path` (parents made, times now); nothing when the path is
  // empty or a file is in the way. Under lock().
  void place(std::string_view path, NodePtr node);
  NodePtr resolve_from(const NodePtr& start, const std::vector<std::string>& parts,
                       bool follow_last, int depth) const;
  std::uint64_t used_of(const Node& n) const;

  mutable std::mutex mu_;
  mutable std::condition_variable lock_cv_;
  NodePtr root_;
  std::uint64_t write_close_status_ = 0;
  std::uint64_t remove_status_ = 0;
};

// Splits a device path into elements, dropping "" and "."; ".." pops.
std::vector<std::string> split_device_path(std::string_view path);

}  // namespace tobrin::devsim::services
