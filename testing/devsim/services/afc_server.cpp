/*
 * Answers AFC requests on one connection against a file tree held in memory. serve_afc reads a
 * packet, lets the fault settings stall or drop it, passes it to Session::handle and writes the
 * Reply back as one packet. A Session owns the handles its connection opened, while the tree and
 * its nodes can be shared between connections and are used under the tree's lock. File reads are
 * the special case: the Reply only points at the file data, and serve_afc copies the bytes after
 * taking the lock again.
 */
#include "testing/devsim/services/afc_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include "device/services/afc_packet.h"
#include "base/buffered_reader.h"

namespace tobrin::devsim::services {

namespace afc = device::services::afc;
namespace op = afc::op;
namespace st = afc::status;
using Node = AfcTree::Node;
using NodePtr = AfcTree::NodePtr;

// Reads and discards input without answering, so the peer sees an open but silent connection.
// Returns once a read fails.
void stall_until_closed(Stream& conn) {
  std::uint8_t buf[4096];
  while (conn.read(buf)) {
  }
}

namespace {

// An open file of one session. The shared node pointer keeps the data alive after the file's name
// is removed or replaced, so reads and writes through the handle go on working.
struct Handle {
  NodePtr node;
  std::uint64_t position = 0;
  bool readable = false;
  bool writable = false;
  bool append = false;
};

// One answer before it is framed. When file is set, the bytes come from file_pos and file_len and
// payload is ignored; otherwise payload is sent.
struct Reply {
  std::uint64_t operation = op::kStatus;
  Bytes header_data;
  Bytes payload;
  // File bytes copied straight into the outgoing packet (read replies).
  const FileData* file = nullptr;
  std::size_t file_pos = 0;
  std::size_t file_len = 0;
  static Reply status(std::uint64_t code) { return {op::kStatus, afc::encode_u64s({code}), {}}; }
};

// A path from header data: up to the first NUL, or all of it.
std::string_view path_at(ByteView data, std::size_t offset = 0) {
  // Taking a subspan past the end is undefined, and offsets computed from an earlier path can land
  // there when the request is short. Such a path comes out empty.
  if (offset > data.size()) return {};
  std::string_view s = as_chars(data.subspan(offset));
  return s.substr(0, s.find('\0'));
}

const char* ifmt_of(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kDir: return afc::ifmt::kDir.data();
    case Node::Kind::kLink: return afc::ifmt::kLink.data();
    case Node::Kind::kFile: return afc::ifmt::kReg.data();
  }
  return afc::ifmt::kReg.data();
}

// State of one connection. The handle maps are touched only by the thread serving it and need no
// lock; whatever is reached through tree_ may be changed by other sessions.
class Session {
 public:
  Session(AfcTree& tree, std::uint64_t id) : tree_(tree), id_(id) {}
  // Runs however the connection ends, so handles the peer left open do not keep locks that other
  // sessions wait for, and the tree's count of open handles stays right.
  ~Session() {
    auto l = tree_.lock();
    for (auto& [key, h] : handles_) release_lock(key, h);
    tree_.open_handles -= static_cast<int>(handles_.size());
  }

  // Dispatches on the operation. Numeric operands come first in the header data, eight bytes each,
  // and paths follow as NUL-terminated text.
  Reply handle(const afc::Packet& req) {
    ByteView d = req.header_data;
    switch (req.operation) {
      case op::kReadDir: return read_dir(path_at(d));
      case op::kRemovePath: return remove(path_at(d), false);
      case op::kRemovePathAndContents: return remove(path_at(d), true);
      case op::kMakeDir: return make_dir(path_at(d));
      case op::kGetFileInfo: return file_info(path_at(d));
      case op::kGetDeviceInfo: return device_info();
      case op::kFileOpen: {
        auto mode = afc::first_u64(d);
        if (!mode) return Reply::status(st::kOpHeaderInvalid);
        return open(path_at(d, 8), *mode);
      }
      case op::kFileRead: return read(d);
      case op::kFileWrite: return write(d, req.payload);
      case op::kFileClose: return close(d);
      case op::kFileTruncate: return truncate(d);
      case op::kRenamePath: {
        std::string_view from = path_at(d);
        // The second path starts after the first and its NUL: with /a as the old name, it begins
        // at offset 3.
        return rename(from, path_at(d, from.size() + 1));
      }
      case op::kFileLock:
        // Counted before the request is checked or waits, so refused and timed-out requests count
        // too, as do unlocks.
        ++tree_.lock_requests;
        return lock(d);
      case op::kMakeLink: {
        auto type = afc::first_u64(d);
        if (!type) return Reply::status(st::kOpHeaderInvalid);
        std::string_view target = path_at(d, 8);
        // Eight bytes of type, the target and its NUL come first: for the target /a the link path
        // begins at 8 + 2 + 1 = 11.
        return make_link(*type, target, path_at(d, 8 + target.size() + 1));
      }
      case op::kSetFileTime: {
        auto t = afc::first_u64(d);
        if (!t) return Reply::status(st::kOpHeaderInvalid);
        return set_time(path_at(d, 8), static_cast<std::int64_t>(*t));
      }
      default: return Reply::status(st::kUnknownPacketType);
    }
  }

 private:
  // Follows a link at the end of the path, so listing a link to a folder lists that folder.
  Reply read_dir(std::string_view path) {
    auto l = tree_.lock();
    NodePtr n = tree_.resolve(path, true);
    if (!n) return Reply::status(st::kObjectNotFound);
    if (n->denied) return Reply::status(st::kPermissionDenied);
    if (n->kind != Node::Kind::kDir) return Reply::status(st::kInvalidArgument);
    std::vector<std::string> names{".", ".."};
    for (const auto& [name, _] : n->children) names.push_back(name);
    return {op::kData, {}, afc::join_nul_strings(names)};
  }

  Reply remove(std::string_view path, bool recursive) {
    auto l = tree_.lock();
    // Works on the entry in the parent folder and not on a resolved node, so removing a link
    // leaves its target alone.
    auto s = tree_.slot(path);
    if (!s) return Reply::status(st::kObjectNotFound);
    auto it = s->parent->children.find(s->name);
    if (it == s->parent->children.end()) return Reply::status(st::kObjectNotFound);
    if (it->second->denied || s->parent->denied) return Reply::status(st::kPermissionDenied);
    // A status set on the tree overrides the outcome only for an entry that exists and is not
    // denied, and it leaves that entry in place.
    if (tree_.remove_status() != 0) return Reply::status(tree_.remove_status());
    if (!recursive && it->second->kind == Node::Kind::kDir && !it->second->children.empty())
      return Reply::status(st::kDirNotEmpty);
    // Only the name goes away here. The node lives on while a handle or another hard link refers
    // to it.
    s->parent->children.erase(it);
    return Reply::status(st::kSuccess);
  }

  Reply make_dir(std::string_view path) {
    auto l = tree_.lock();
    // Making a folder that already exists succeeds, so a client may repeat the request; any other
    // kind of node at that path is an error.
    if (NodePtr n = tree_.resolve(path, true)) {
      return Reply::status(n->kind == Node::Kind::kDir ? st::kSuccess : st::kObjectExists);
    }
    if (auto s = tree_.slot(path); s && s->parent->denied) return Reply::status(st::kPermissionDenied);
    return Reply::status(tree_.make_dirs(path) ? st::kSuccess : st::kObjectExists);
  }

  Reply file_info(std::string_view path) {
    auto l = tree_.lock();
    // Unlike the other lookups this one does not follow a final link, so a link is described as
    // itself, with its target.
    NodePtr n = tree_.resolve(path, false);
    if (!n) return Reply::status(st::kObjectNotFound);
    if (n->denied) return Reply::status(st::kPermissionDenied);
    // Folders get a made-up size that grows with their entries: three entries give 64 + 32 * 3 =
    // 160 bytes, which round up to one block of 512. A link's size is the length of its target
    // text.
    std::uint64_t size = n->kind == Node::Kind::kDir    ? 64 + 32 * n->children.size()
                         : n->kind == Node::Kind::kLink ? n->link_target.size()
                                                        : n->data.size();
    std::vector<std::string> kv = {
        std::string(afc::key::kSize),      std::to_string(size),
        std::string(afc::key::kBlocks),    std::to_string((size + 511) / 512),
        std::string(afc::key::kNlink),     std::to_string(n->kind == Node::Kind::kDir ? 2 + n->children.size() : 1),
        std::string(afc::key::kIfmt),      ifmt_of(*n),
        std::string(afc::key::kMtime),     std::to_string(n->mtime_ns),
        std::string(afc::key::kBirthtime), std::to_string(n->btime_ns),
    };
    if (n->kind == Node::Kind::kLink) {
      kv.emplace_back(afc::key::kLinkTarget);
      kv.push_back(n->link_target);
    }
    return {op::kData, {}, afc::join_nul_strings(kv)};
  }

  Reply device_info() {
    auto l = tree_.lock();
    std::uint64_t used = tree_.used_bytes();
    // The values are unsigned, so the subtraction is done only when it cannot wrap; a tree holding
    // more than its total reports 0 free.
    std::uint64_t free = tree_.total_bytes > used ? tree_.total_bytes - used : 0;
    std::vector<std::string> kv = {
        std::string(afc::key::kModel),      tree_.model,
        std::string(afc::key::kTotalBytes), std::to_string(tree_.total_bytes),
        std::string(afc::key::kFreeBytes),  std::to_string(free),
        std::string(afc::key::kBlockSize),  std::to_string(tree_.block_size),
    };
    return {op::kData, {}, afc::join_nul_strings(kv)};
  }

  // Resolves or creates the file, applies the refusals, and only then truncates and hands out a
  // handle.
  Reply open(std::string_view path, std::uint64_t mode) {
    auto l = tree_.lock();
    NodePtr n = tree_.resolve(path, true);
    // Modes 1 and 2 open what exists (2 creates a missing file); 3 and 4
    // create or truncate; 5 and 6 create and append.
    bool creates = mode >= 2 && mode <= 6;
    bool truncates = mode == 3 || mode == 4;
    if (mode < 1 || mode > 6) return Reply::status(st::kInvalidArgument);
    if (!n) {
      if (!creates) return Reply::status(st::kObjectNotFound);
      auto s = tree_.slot(path);
      if (!s) return Reply::status(st::kObjectNotFound);
      if (s->parent->denied) return Reply::status(st::kPermissionDenied);
      // The path did not resolve although the name is taken, so creating a file here would collide
      // with the link.
      if (s->parent->children.count(s->name)) return Reply::status(st::kObjectNotFound);  // dangling link
      n = std::make_shared<Node>();
      n->mtime_ns = n->btime_ns = AfcTree::now_ns();
      s->parent->children.emplace(s->name, n);
    }
    if (n->denied) return Reply::status(st::kPermissionDenied);
    if (n->kind == Node::Kind::kDir) return Reply::status(st::kObjectIsDir);
    if (n->open_status != 0) return Reply::status(n->open_status);
    // Comes after all the refusals, so an open that fails leaves the old content untouched.
    if (truncates) {
      n->data.clear();
      n->mtime_ns = AfcTree::now_ns();
    }
    Handle h;
    h.node = n;
    // Modes 3 and 5 give write-only handles; mode 1 is the only one that cannot write.
    h.readable = mode == 1 || mode == 2 || mode == 4 || mode == 6;
    h.writable = mode != 1;
    h.append = mode == 5 || mode == 6;
    // The session id in the upper bits keeps keys of different sessions apart, which matters
    // because a node's lock_owner stores the key. Session 3 gives its first handle 3 * 1048576 + 1
    // = 3145729. Both counters start at 1, so no first key is 0, the value that means no owner.
    std::uint64_t key = (id_ << 20) + next_handle_++;
    handles_[key] = h;
    ++tree_.open_handles;
    return {op::kFileOpenResult, afc::encode_u64s({key}), {}};
  }

  // Null for a key this session did not open, so one connection cannot use another's handles. The
  // pointer stays valid until that handle is erased.
  Handle* find_handle(ByteView d) {
    auto key = afc::first_u64(d);
    if (!key) return nullptr;
    auto it = handles_.find(*key);
    return it == handles_.end() ? nullptr : &it->second;
  }

  // Moves the position at once but copies nothing: the reply refers to the node's data, which this
  // session's handle keeps alive until the next request. The sixteen bytes needed are the key and
  // the wanted length.
  Reply read(ByteView d) {
    Handle* h = find_handle(d);
    if (h == nullptr || d.size() < 16) return Reply::status(st::kInvalidArgument);
    if (!h->readable) return Reply::status(st::kPermissionDenied);
    std::uint64_t want = load_le(d.data() + 8, 8);
    auto l = tree_.lock();
    const FileData& data = h->node->data;
    // Another handle may have shortened the file below this position. Clamping makes that an
    // end-of-file read and keeps the subtraction below from wrapping.
    std::uint64_t pos = std::min<std::uint64_t>(h->position, data.size());
    // With 10 bytes in the file, position 8 and 100 wanted, 2 bytes are returned. At the end the
    // length is 0 and the reply is still kData, not an error.
    std::uint64_t n = std::min<std::uint64_t>({want, data.size() - pos, afc::kMaxPayload});
    Reply r{op::kData};
    r.file = &data;
    r.file_pos = pos;
    r.file_len = n;
    h->position = pos + n;
    return r;
  }

  Reply write(ByteView d, const Bytes& payload) {
    Handle* h = find_handle(d);
    if (h == nullptr) return Reply::status(st::kInvalidArgument);
    if (!h->writable) return Reply::status(st::kPermissionDenied);
    auto l = tree_.lock();
    FileData& data = h->node->data;
    // Append handles look up the end on every write, under the lock, so data added through other
    // handles is not overwritten.
    std::uint64_t pos = h->append ? data.size() : h->position;
    // Counts only the bytes added to the file: 30 bytes at position 90 of a 100-byte file grow it
    // by 20, and a write inside the file by 0. A gap before the position counts as growth.
    const std::uint64_t grows = pos + payload.size() > data.size() ? pos + payload.size() - data.size() : 0;
    // The limit applies only to a tree whose total was changed from the default, so used_bytes()
    // is not computed for ordinary writes.
    if (grows > 0 && tree_.total_bytes != AfcTree::kDefaultTotalBytes && tree_.used_bytes() + grows > tree_.total_bytes)
      return Reply::status(st::kNoSpaceLeft);
    data.write(pos, payload);
    h->position = pos + payload.size();
    h->node->mtime_ns = AfcTree::now_ns();
    return Reply::status(st::kSuccess);
  }

  // Leaves the handle's position where it is; a later read past the new end returns no bytes.
  Reply truncate(ByteView d) {
    Handle* h = find_handle(d);
    if (h == nullptr || d.size() < 16) return Reply::status(st::kInvalidArgument);
    if (!h->writable) return Reply::status(st::kPermissionDenied);
    auto l = tree_.lock();
    h->node->data.resize(load_le(d.data() + 8, 8));
    return Reply::status(st::kSuccess);
  }

  Reply close(ByteView d) {
    auto key = afc::first_u64(d);
    auto it = key ? handles_.find(*key) : handles_.end();
    if (it == handles_.end()) return Reply::status(st::kInvalidArgument);
    auto l = tree_.lock();
    // Read before the handle is erased, since that may drop the last reference to the node. The
    // node's own status comes first; the tree-wide one applies only to writable handles.
    std::uint64_t status = it->second.node->close_status;
    if (status == 0 && it->second.writable) status = tree_.write_close_status();
    release_lock(it->first, it->second);
    // The handle is gone even when the reply carries an error status, so closing it again answers
    // kInvalidArgument.
    handles_.erase(it);
    --tree_.open_handles;
    return Reply::status(status);
  }

  // The caller must hold the tree's lock. Does no harm for a handle without a lock, and wakes all
  // waiters so that each tests its own condition again.
  void release_lock(std::uint64_t key, const Handle& h) {
    Node& n = *h.node;
    if (n.lock_owner == key) {
      n.lock_owner = 0;
      n.lock_exclusive = false;
    }
    auto s = shared_.find(key);
    if (s != shared_.end()) {
      --n.shared_count;
      shared_.erase(s);
    }
    tree_.lock_changed().notify_all();
  }

  Reply lock(ByteView d) {
    auto key = afc::first_u64(d);
    auto it = key ? handles_.find(*key) : handles_.end();
    if (it == handles_.end() || d.size() < 16) return Reply::status(st::kInvalidArgument);
    std::uint64_t operation = load_le(d.data() + 8, 8);
    auto l = tree_.lock();
    Node& n = *it->second.node;
    // Tested first, so unlock wins over other bits in the same request, and it succeeds even when
    // the handle holds no lock.
    if (operation & afc::lock::kUnlock) {
      release_lock(it->first, it->second);
      return Reply::status(st::kSuccess);
    }
    bool exclusive = (operation & afc::lock::kExclusive) != 0;
    // The handle's own locks never stand in its way. With two shared holders of which one is this
    // handle, 2 - 1 = 1 other remains and an exclusive request must wait; a shared request is
    // blocked only by another handle's exclusive lock.
    auto free_for_me = [&] {
      bool others_shared = n.shared_count - static_cast<int>(shared_.count(it->first)) > 0;
      bool other_owner = n.lock_owner != 0 && n.lock_owner != it->first;
      return exclusive ? !other_owner && !others_shared : !(other_owner && n.lock_exclusive);
    };
    if (!free_for_me()) {
      if (operation & afc::lock::kNoWait) return Reply::status(st::kOpWouldBlock);
      // Waiting releases the tree's lock, without which no other session could unlock the file.
      // The handle keeps the node alive meanwhile, and this connection answers nothing else until
      // the wait ends.
      if (!tree_.lock_changed().wait_for(l, std::chrono::seconds(5), free_for_me))
        return Reply::status(st::kOpTimeout);
    }
    if (exclusive) {
      n.lock_owner = it->first;
      n.lock_exclusive = true;
    } else if (!shared_.count(it->first)) {
      // Each handle is counted once however often it asks, which matches the single decrement in
      // release_lock.
      shared_.insert({it->first, true});
      ++n.shared_count;
    }
    return Reply::status(st::kSuccess);
  }

  Reply rename(std::string_view from, std::string_view to) {
    auto l = tree_.lock();
    auto a = tree_.slot(from);
    auto b = tree_.slot(to);
    if (!a || !b) return Reply::status(st::kObjectNotFound);
    auto it = a->parent->children.find(a->name);
    if (it == a->parent->children.end()) return Reply::status(st::kObjectNotFound);
    if (it->second->denied || a->parent->denied || b->parent->denied)
      return Reply::status(st::kPermissionDenied);
    // Holds the node across the erase below, which invalidates the iterator and may remove the
    // last other reference.
    NodePtr n = it->second;
    // As rename(2): a file never replaces a folder.
    if (auto there = b->parent->children.find(b->name);
        there != b->parent->children.end() && there->second->kind == Node::Kind::kDir && n->kind != Node::Kind::kDir)
      return Reply::status(st::kObjectIsDir);
    // Erasing before inserting also makes a rename onto the same name come out unchanged.
    a->parent->children.erase(it);
    b->parent->children[b->name] = n;
    return Reply::status(st::kSuccess);
  }

  Reply make_link(std::uint64_t type, std::string_view target, std::string_view link_path) {
    auto l = tree_.lock();
    auto s = tree_.slot(link_path);
    if (!s) return Reply::status(st::kObjectNotFound);
    if (s->parent->children.count(s->name)) return Reply::status(st::kObjectExists);
    if (type == static_cast<std::uint64_t>(afc::LinkType::kHard)) {
      NodePtr t = tree_.resolve(target, true);
      if (!t) return Reply::status(st::kObjectNotFound);
      if (t->kind == Node::Kind::kDir) return Reply::status(st::kInvalidArgument);
      // Both names now share one node, so content, times and locks are the same through either.
      s->parent->children[s->name] = t;
      return Reply::status(st::kSuccess);
    }
    if (type != static_cast<std::uint64_t>(afc::LinkType::kSymbolic))
      return Reply::status(st::kInvalidArgument);
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::kLink;
    // The target is stored as text and not looked up, so a link may point at nothing; opening it
    // then answers kObjectNotFound.
    n->link_target = std::string(target);
    n->mtime_ns = n->btime_ns = AfcTree::now_ns();
    s->parent->children[s->name] = n;
    return Reply::status(st::kSuccess);
  }

  // Follows a final link, so the target's time changes and not the link's.
  Reply set_time(std::string_view path, std::int64_t t) {
    auto l = tree_.lock();
    NodePtr n = tree_.resolve(path, true);
    if (!n) return Reply::status(st::kObjectNotFound);
    if (n->denied) return Reply::status(st::kPermissionDenied);
    n->mtime_ns = t;
    return Reply::status(st::kSuccess);
  }

  AfcTree& tree_;
  std::uint64_t id_;
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, Handle> handles_;
  std::map<std::uint64_t, bool> shared_;  // handles holding a shared lock
};

// Shared by all connections, hence atomic: sessions may start on different threads and must not
// get the same id.
std::atomic<std::uint64_t> g_session_ids{1};

}  // namespace

// Serves requests one after another until reading or writing fails or a fault ends the connection.
// Returning destroys the session, which releases its handles and locks.
void serve_afc(Stream& conn, AfcTree& tree, Faults& faults) {
  Session session(tree, g_session_ids.fetch_add(1));
  // Requests are small or arrive in pieces: read them through a buffer.
  BufferedReader in(conn, 128 * 1024);
  std::uint64_t number = 0;
  Bytes out;
  for (;;) {
    auto req = afc::read_packet(in);
    if (!req) return;
    // Decided before the request is handled, so a stalled or dropped request has changed nothing
    // in the tree.
    switch (faults.on_request()) {
      case FaultMode::kStall: stall_until_closed(conn); return;
      case FaultMode::kDrop: return;
      case FaultMode::kNone: break;
    }
    Reply r = session.handle(*req);
    // One write per reply, from a buffer that only ever grows.
    std::size_t payload_len = r.file != nullptr ? r.file_len : r.payload.size();
    std::size_t total = afc::kHeaderSize + r.header_data.size() + payload_len;
    // The buffer can be longer than the current reply because it is never shrunk, so the write
    // below must use total and not out.size().
    if (out.size() < total) out.resize(total);
    auto header = afc::encode_header(r.operation, ++number, r.header_data.size(), payload_len);
    std::memcpy(out.data(), header.data(), header.size());
    // The packet is laid out as the fixed header, the header data, then the payload.
    std::uint8_t* at = out.data() + afc::kHeaderSize;
    if (!r.header_data.empty()) std::memcpy(at, r.header_data.data(), r.header_data.size());
    at += r.header_data.size();
    if (r.file != nullptr) {
      // The tree may change once its lock is released: copy under it.
      auto l = tree.lock();
      std::size_t size = r.file->size();
      std::size_t avail = size > r.file_pos ? std::min(payload_len, size - r.file_pos) : 0;
      r.file->read(r.file_pos, std::span<std::uint8_t>(at, avail));
    } else if (payload_len > 0) {
      std::memcpy(at, r.payload.data(), payload_len);
    }
    if (!conn.write(ByteView(out.data(), total))) return;
  }
}

}  // namespace tobrin::devsim::services
