// Client of the device's AFC file service (and of any service that speaks the
// same protocol, such as the crash-report copy service).
//
// Every operation takes the caller's Context: it bounds the whole exchange
// (write and read), and a cancel wakes a blocked read. One request/reply
// exchange runs under the client's mutex; operations made of several
// exchanges (AfcFile::write of more than one chunk, the transfers) take it
// per exchange. An exchange abandoned half-way marks the client broken
// (kBrokenClient): the device may still send the old reply, so every later
// call fails at once and the caller drops the client. A non-zero status reply
// is an ordinary failure carrying afc::StatusError; the client stays usable.
//
// Device paths must not contain NUL; such a path is refused before anything
// is sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/afc_packet.h"
#include "base/buffered_reader.h"
#include "device/services/open_service.h"
#include "device/services/service_link.h"
#include "plist/record.h"

namespace tobrin {
class ConfinedDir;
}

namespace tobrin::device::services {

struct AfcFileInfo {
  std::string name;
  std::string type;  // "S_IFDIR", "S_IFREG", "S_IFLNK", ... as the device sends it
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t blocks = 0;
  std::int64_t nlink = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t btime_ns = 0;
  std::string link_target;

  bool is_dir() const { return type == afc::ifmt::kDir; }
  bool is_link() const { return type == afc::ifmt::kLink; }

  // The keys of the record towards the user interface and in property lists.
  static constexpr auto plist_fields() {
    return std::tuple{plist::field("Name", &AfcFileInfo::name),
                      plist::field("Type", &AfcFileInfo::type),
                      plist::field("Mode", &AfcFileInfo::mode),
                      plist::field("Size", &AfcFileInfo::size),
                      plist::field("Blocks", &AfcFileInfo::blocks),
                      plist::field("Nlink", &AfcFileInfo::nlink),
                      plist::field("MTimeNs", &AfcFileInfo::mtime_ns),
                      plist::field("BTimeNs", &AfcFileInfo::btime_ns),
                      plist::field("LinkTarget", &AfcFileInfo::link_target)};
  }
};

struct AfcDeviceInfo {
  std::string model;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t block_size = 0;

  static constexpr auto plist_fields() {
    return std::tuple{plist::field("Model", &AfcDeviceInfo::model),
                      plist::field("TotalBytes", &AfcDeviceInfo::total_bytes),
                      plist::field("FreeBytes", &AfcDeviceInfo::free_bytes),
                      plist::field("BlockSize", &AfcDeviceInfo::block_size)};
  }
};

// Returned by a walk callback: do not enter this entry / end the walk.
// Recognised by identity anywhere in a chain; Walk reports no error for them.
extern const ErrorId kAfcSkipDir;
extern const ErrorId kAfcSkipAll;

// Refusals of the transfers.
extern const ErrorId kAfcPathOutsideTarget;  // a pulled name would leave the target folder
extern const ErrorId kAfcSymlinkRefused;     // a pull would write through a PC symbolic link
extern const ErrorId kAfcLinkLoop;           // a device link to a folder leads back into the pull, or nests too deep

// Parsers of the key/value replies (exposed for tests).
AfcFileInfo parse_file_info(ByteView payload, std::string_view requested_path);
AfcDeviceInfo parse_device_info(ByteView payload);
// The last element of a device path: the text after the last "/", or the
// whole path when it has none or ends with "/".
std::string afc_entry_name(std::string_view path);

class AfcClient;
// A device folder a pull is in, and the ones it is inside of (afc_transfer.cpp).
struct PullVisit;

// An open device file. The device keeps the position per handle; an AfcFile
// must not be read and written from two threads at once. Not closed by the
// destructor: call close().
// Requests sent ahead of their replies (the device answers in order), so a
// copy waits once a window instead of once a request: small exchanges in
// flight, file reads and writes in flight, plain files of one pull window.
inline constexpr std::size_t kBatchDepth = 32;
inline constexpr std::size_t kReadAhead = 4;
// Writes of a push in flight, each a chunk held in the stream's buffers.
inline constexpr std::size_t kWriteAhead = 4;
inline constexpr std::size_t kPullWindow = 16;
// Links to folders a pull follows one inside another: a loop that the paths
// cannot show (through absolute links) ends there.
inline constexpr int kMaxFolderLinks = 8;

class AfcFile {
 public:
  AfcFile(AfcClient* client, std::uint64_t handle) : client_(client), handle_(handle) {}
  std::uint64_t handle() const { return handle_; }

  // Asks for min(buf.size(), 65536) bytes. An empty reply is the end of the
  // file (kEndOfStream); a reply longer than asked for is malformed.
  Result<std::size_t> read(const Context& ctx, std::span<std::uint8_t> buf);
  // Sends 65536-byte chunks. On failure `*acknowledged` (when given) holds
  // the bytes of the chunks the device accepted before.
  Result<void> write(const Context& ctx, ByteView data, std::size_t* acknowledged = nullptr);
  Result<void> truncate(const Context& ctx, std::uint64_t size);
  Result<void> lock(const Context& ctx, std::uint64_t operation);
  Result<void> close(const Context& ctx);

 private:
  AfcClient* client_;
  std::uint64_t handle_;
};

class AfcClient {
 public:
  using WalkFunc = std::function<Result<void>(const std::string& path, const AfcFileInfo& info)>;

  // Takes ownership of an open connection to an AFC-speaking service. Nothing
  // is sent until the first operation; the packet counter starts at 0.
  explicit AfcClient(std::unique_ptr<Stream> conn);
  // Opens the device's file service (or another service speaking AFC, such
  // as the crash-report copy service) within ctx; nothing is sent.
  static Result<std::unique_ptr<AfcClient>> open(const Context& ctx, const Device* device,
                                                 std::string_view service = afc::kServiceName) {
    return open_client<AfcClient>(ctx, device, "afc", service);
  }
  AfcClient(const AfcClient&) = delete;
  AfcClient& operator=(const AfcClient&) = delete;

  // Ends the connection without taking the mutex; open files are left to
  // the device. An exchange waiting for its reply fails.
  void close() { link_.close(); }
  bool broken() const { return link_.broken(); }
  std::uint64_t packets_sent() const { return counter_.load(); }

  // One exchange. A status reply with a non-zero code fails with
  // afc::StatusError in the chain.
  Result<afc::Packet> round_trip(const Context& ctx, std::uint64_t operation, ByteView header_data,
                                 ByteView payload = {});

  Result<std::vector<std::string>> list(const Context& ctx, std::string_view path);
  Result<void> mkdir(const Context& ctx, std::string_view path);
  Result<void> remove(const Context& ctx, std::string_view path);
  Result<void> remove_all(const Context& ctx, std::string_view path);
  Result<void> rename(const Context& ctx, std::string_view from, std::string_view to);
  Result<void> make_link(const Context& ctx, afc::LinkType type, std::string_view target,
                         std::string_view link_path);
  Result<void> set_file_time(const Context& ctx, std::string_view path, std::uint64_t time_ns);
  Result<AfcFileInfo> stat(const Context& ctx, std::string_view path);
  // The Stat of each path, in order, the requests sent ahead of their replies;
  // a path's refusal is its own entry. Fails whole only when the connection does.
  Result<std::vector<Result<AfcFileInfo>>> stat_all(const Context& ctx, std::span<const std::string> paths);
  Result<AfcDeviceInfo> device_info(const Context& ctx);
  Result<AfcFile> open(const Context& ctx, std::string_view path, std::uint64_t mode);
  Result<AfcFile> open(const Context& ctx, std::string_view path, afc::OpenMode mode) {
    return open(ctx, path, static_cast<std::uint64_t>(mode));
  }
  // Opens read-only, applies the lock operation, closes again (that close's
  // error is dropped) and returns the lock's result.
  Result<void> lock_file(const Context& ctx, std::string_view path, std::uint64_t operation);

  // ---- transfers and tree operations (afc_transfer.cpp) ----

  // The whole file, read with requests of up to 65536 bytes; the file is
  // closed on every path. Files above `limit` bytes fail without growing.
  Result<Bytes> read_all(const Context& ctx, std::string_view path,
                         std::size_t limit = SIZE_MAX);
  // Opens write-only (created or truncated), writes, closes; a failed close
  // is the result.
  Result<void> write_all(const Context& ctx, std::string_view path, ByteView data);
  // Depth-first, names in ascending byte order, links reported but never
  // followed; the root itself is not reported.
  Result<void> walk(const Context& ctx, std::string_view root, const WalkFunc& fn);
  // The PC folder that holds `pc_path` bounds both pulls: it and the links on
  // the way to it are the caller's; `pc_path` and everything below it are
  // made beneath it (base/confined_dir.h), so a link in the way that leaves
  // it, or an existing link as a file's target, is refused
  // (kAfcSymlinkRefused), never written through.
  //
  // Copies one device file to a PC file through a temporary file in the same
  // folder, renamed into place only after every byte arrived and every close
  // succeeded. The folder must exist.
  Result<void> pull_single_file(const Context& ctx, std::string_view device_path,
                                const std::string& pc_path);
  // The same, making the folder with its missing parents; a device folder is
  // pulled recursively, and a device name that would lead outside is refused
  // (kAfcPathOutsideTarget). A device link to a folder, at the top or below,
  // is pulled as that folder under the link's name; one that leads back to a
  // folder being pulled, or past kMaxFolderLinks such links one inside
  // another, is refused (kAfcLinkLoop).
  Result<void> pull(const Context& ctx, std::string_view device_path, const std::string& pc_path);
  // Copies a PC file or folder to the device; PC entries that are symbolic
  // links to folders are not descended into. Each file is written under a
  // temporary name beside its target ("<target>.tmp-<8 hex digits>") and
  // renamed onto it once every byte was taken and the close succeeded; on
  // failure the target is as it was and the temporary is removed when the
  // client still works (with the device gone, it stays under its own name).
  // Close failures are reported.
  Result<void> push(const Context& ctx, const std::string& pc_path, std::string_view device_path);
  // Names of `dir` matching `pattern` (shell-style; a malformed pattern
  // matches nothing), each with its Stat; names whose Stat fails are left
  // out, unless the failure broke the client (then that error is returned).
  Result<std::vector<AfcFileInfo>> list_files_detail(const Context& ctx, std::string_view dir,
                                                     std::string_view pattern);
  // Prints the tree under `path`, one line per entry.
  Result<void> tree_view(const Context& ctx, std::string_view path, const std::string& prefix,
                         bool is_last, std::ostream& out);

 private:
  friend class AfcFile;
  Result<void> walk_dir(const Context& ctx, const std::string& dir, const WalkFunc& fn, bool root);
  // Into `dir` and the file `rel`, both below `into`.
  Result<void> pull_dir(const Context& ctx, const std::string& device_path, const ConfinedDir& into,
                        const std::string& dir, const PullVisit& visit);
  Result<void> pull_file(const Context& ctx, std::string_view device_path, const AfcFileInfo& info,
                         const ConfinedDir& into, const std::string& rel);
  // A link: as a file, or as the folder it leads to; `from` is the folder
  // it stands in (nullptr at the top of a pull).
  Result<void> pull_link(const Context& ctx, const std::string& link_path, const AfcFileInfo& info,
                         const ConfinedDir& into, const std::string& rel, const PullVisit* from);
  Result<afc::Packet> exchange(const Context& ctx, std::uint64_t operation, ByteView header_data,
                               ByteView payload, std::span<std::uint8_t> into);
  // One request of a batch; a read's reply goes straight into `into`.
  struct BatchRequest {
    std::uint64_t operation = 0;
    Bytes header_data;
    std::span<std::uint8_t> into;
  };
  // Sends the requests ahead of their replies (at most kBatchDepth in
  // flight, written a window at a time) and reads the replies in order, as
  // the device answers them. Each reply, or its status error; an error that
  // leaves the stream out of step fails the whole batch.
  Result<std::vector<Result<afc::Packet>>> exchange_batch(const Context& ctx, std::span<const BatchRequest> requests);
  // Reads an open file from its position to its end, kCopyChunk bytes a
  // request with up to kReadAhead requests in flight; `sink` takes each
  // reply's bytes in order. A failing sink stops the requests; the replies
  // still due are read, so the client stays in step.
  Result<void> read_to_end(const Context& ctx, std::uint64_t handle, const std::function<Result<void>(ByteView)>& sink);
  // Writes what `source` gives (it fills the buffer and returns the bytes
  // put there, 0 at its end) to an open file at its position, one request
  // per fill with up to kWriteAhead requests in flight, then closes the
  // file: the close goes out behind the last write, its refusal lands in
  // `closed`. The first refused write or failing fill stops the writes; the
  // replies still due are read, so the client stays in step, and the file
  // keeps only the bytes taken before a refused write. The client's lock is
  // held for the whole file.
  Result<void> write_and_close(const Context& ctx, std::uint64_t handle,
                               const std::function<Result<std::size_t>(std::span<std::uint8_t>)>& source,
                               Result<void>& closed);
  // Pulls plain files of one folder (at most kPullWindow): their opens,
  // first reads and closes each go out as one batch. The files before the
  // first failure are put in place; its error is the result.
  struct PullItem {
    std::string source;
    AfcFileInfo info;
    std::string target;  // below the folder being filled
  };
  Result<void> pull_files(const Context& ctx, const ConfinedDir& into, const std::vector<PullItem>& items);
  // A request that did not go out whole leaves the stream out of step: the
  // client is marked broken and the error returned.
  Result<void> check_sent(const ServiceLink::Scope& scope, Result<void> sent);
  // A failed reply of requests in flight: the device's refusal (the stream
  // stays in step) becomes `first` unless that holds one already; anything
  // else marks the client broken and is returned.
  Result<void> keep_refusal(const ServiceLink::Scope& scope, Error e, Result<void>& first);
  // Writes the packets of `requests` into one buffer and sends it.
  Result<void> send_batch(std::span<const BatchRequest> requests);
  Result<void> status_only(const Context& ctx, std::uint64_t operation, ByteView header_data,
                           ByteView payload = {});

  ServiceLink link_;
  BufferedReader reader_{link_.stream()};  // used under mu_
  std::mutex mu_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace tobrin::device::services
