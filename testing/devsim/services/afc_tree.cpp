/*
 * Keeps a file tree in memory as shared nodes and finds them by walking paths from the root.
 * Set-up and inspection calls such as add_file and exists take the mutex, then work through place,
 * make_dirs or resolve, which take none; the mutex is not recursive, so a thread holding lock()
 * must not call a method that locks. Per-path failure marks sit on nodes, so they are set after
 * the node is added and are lost when it is replaced.
 */
#include "testing/devsim/services/afc_tree.h"

#include <chrono>

namespace tobrin::devsim::services {

namespace {
constexpr int kMaxLinkDepth = 16;

// Keeps ".." as an element, because resolve_from applies it during the walk: "/a//./../b/" gives
// "a", "..", "b".
std::vector<std::string> split_raw(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (!e.empty() && e != ".") parts.emplace_back(e);
    i = j + 1;
  }
  return parts;
}
}  // namespace

// Works on the text alone, before any link is looked at: "/a/../b" gives "b", and a leading ".."
// is dropped as there is nothing to pop.
std::vector<std::string> split_device_path(std::string_view path) {
  std::vector<std::string> out;
  for (auto& p : split_raw(path)) {
    if (p == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::int64_t AfcTree::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AfcTree::AfcTree() : root_(std::make_shared<Node>()) {
  // A new Node is a file by default, and resolve_from looks up children only in a folder.
  root_->kind = Node::Kind::kDir;
  root_->mtime_ns = root_->btime_ns = now_ns();
}

AfcTree::NodePtr AfcTree::resolve_from(const NodePtr& start, const std::vector<std::string>& parts,
                                       bool follow_last, int depth) const {
  // Each link met while following another adds one level, so a link that points to itself ends
  // here as missing instead of recursing forever.
  if (depth > kMaxLinkDepth) return nullptr;
  std::vector<NodePtr> stack{start};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "..") {
      // The start of the walk is never popped, so "/.." is still the root.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const NodePtr& dir = stack.back();
    if (dir->kind != Node::Kind::kDir) return nullptr;
    auto it = dir->children.find(p);
    if (it == dir->children.end()) return nullptr;
    NodePtr n = it->second;
    bool last = i + 1 == parts.size();
    if (n->kind == Node::Kind::kLink && (!last || follow_last)) {
      // An absolute target starts again at the root, a relative one at the folder holding the
      // link.
      const NodePtr& from = n->link_target.starts_with("/") ? root_ : dir;
      n = resolve_from(from, split_raw(n->link_target), true, depth + 1);
      if (!n) return nullptr;
    }
    // This may move the stack's storage, so dir, a reference into it, must not be used afterwards.
    stack.push_back(std::move(n));
  }
  return stack.back();
}

AfcTree::NodePtr AfcTree::resolve(std::string_view path, bool follow_last) const {
  return resolve_from(root_, split_raw(path), follow_last, 0);
}

// The last element need not exist. The root and paths ending in ".." name no entry in a parent and
// give nullopt.
std::optional<AfcTree::Slot> AfcTree::slot(std::string_view path) const {
  auto parts = split_raw(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  std::string name = parts.back();
  parts.pop_back();
  NodePtr parent = resolve_from(root_, parts, true, 0);
  if (!parent || parent->kind != Node::Kind::kDir) return std::nullopt;
  return Slot{parent, name};
}

// Folders made before a file or a dangling link stops the walk stay in the tree.
AfcTree::NodePtr AfcTree::make_dirs(std::string_view path) {
  NodePtr cur = root_;
  for (const auto& p : split_device_path(path)) {
    auto it = cur->children.find(p);
    if (it == cur->children.end()) {
      auto d = std::make_shared<Node>();
      d->kind = Node::Kind::kDir;
      d->mtime_ns = d->btime_ns = now_ns();
      it = cur->children.emplace(p, d).first;
    }
    NodePtr n = it->second;
    if (n->kind == Node::Kind::kLink) n = resolve_from(cur, split_raw(n->link_target), true, 1);
    if (!n || n->kind != Node::Kind::kDir) return nullptr;
    cur = n;
  }
  return cur;
}

void AfcTree::add_dir(std::string_view path) {
  auto l = lock();
  make_dirs(path);
}

void AfcTree::place(std::string_view path, NodePtr node) {
  auto parts = split_device_path(path);
  if (parts.empty()) return;
  std::string name = parts.back();
  parts.pop_back();
  std::string parent;
  for (auto& p : parts) parent += "/" + p;
  NodePtr dir = make_dirs(parent);
  if (!dir) return;
  node->mtime_ns = node->btime_ns = now_ns();
  // Replaces whatever had this name, even a folder with its contents.
  dir->children[name] = std::move(node);
}

void AfcTree::add_file(std::string_view path, Bytes data) {
  auto l = lock();
  auto n = std::make_shared<Node>();
  n->data.assign(data);
  place(path, std::move(n));
}

void AfcTree::add_link(std::string_view path, std::string target) {
  auto l = lock();
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::kLink;
  n->link_target = std::move(target);
  place(path, std::move(n));
}

void AfcTree::add_file_named(std::string_view dir, std::string name, Bytes data) {
  auto l = lock();
  NodePtr d = make_dirs(dir);
  if (!d) return;
  auto n = std::make_shared<Node>();
  n->data.assign(data);
  // The name skips path splitting, so one holding "/" is listed as a child but no path resolves to
  // it.
  d->children[std::move(name)] = n;
}

void AfcTree::deny(std::string_view path) {
  auto l = lock();
  // Marks a link itself rather than its target; a missing path is ignored.
  if (NodePtr n = resolve(path, false)) n->denied = true;
}

void AfcTree::clear() {
  auto l = lock();
  root_->children.clear();
}

void AfcTree::fail_close(std::string_view path, std::uint64_t status) {
  auto l = lock();
  // Follows a final link, so the status lands on the target and holds for each path that leads
  // there.
  if (NodePtr n = resolve(path, true)) n->close_status = status;
}

void AfcTree::fail_open(std::string_view path, std::uint64_t status) {
  auto l = lock();
  if (NodePtr n = resolve(path, true)) n->open_status = status;
}

void AfcTree::fail_write_closes(std::uint64_t status) {
  auto l = lock();
  write_close_status_ = status;
}

void AfcTree::fail_removes(std::uint64_t status) {
  auto l = lock();
  remove_status_ = status;
}

std::optional<Bytes> AfcTree::file_data(std::string_view path) const {
  auto l = lock();
  NodePtr n = resolve(path, true);
  if (!n || n->kind != Node::Kind::kFile) return std::nullopt;
  return n->data.bytes();
}

bool AfcTree::exists(std::string_view path) const {
  auto l = lock();
  // A link whose target is missing still exists.
  return resolve(path, false) != nullptr;
}

std::uint64_t AfcTree::used_of(const Node& n) const {
  std::uint64_t total = n.data.size();
  // Links have no children and are not followed, so a cycle of links cannot make this recurse
  // without end.
  for (const auto& [_, c] : n.children) total += used_of(*c);
  return total;
}

// Takes no lock itself, so lock() must be held while other threads may change the tree.
std::uint64_t AfcTree::used_bytes() const { return used_of(*root_); }

}  // namespace tobrin::devsim::services
