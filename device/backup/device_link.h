// The device-link conversation on the device's backup service: every message
// in either direction is one property-list array whose first element is its
// name. DeviceLinkConn runs the version exchange, sends process messages and
// status responses, and serves the device's requests (create, upload,
// download, free space, move, remove, copy, list) under its host folder until
// the device's final message.
//
// Ownership: owns its connection; close_conn() may be called from any thread
// at any time (a blocked read or write then fails and the loop returns that
// error). Everything else runs on one thread: one request, then one loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/backup/host_tree.h"
#include "device/manager.h"
#include "base/buffered_reader.h"
#include "plist/message_codec.h"
#include "plist/value.h"

namespace tobrin::device::backup {

// Called with each progress the device reports, a percentage in (0, 100].
using BackupProgressFunc = std::function<void(double)>;

// Size of the buffered reader every read of the layer goes through.
inline constexpr std::size_t kLinkReaderSize = 1048576;

class DeviceLinkConn {
 public:
  // Takes an open connection to the backup service.
  DeviceLinkConn(std::unique_ptr<Stream> conn, std::filesystem::path root, std::string udid);
  DeviceLinkConn(const DeviceLinkConn&) = delete;
  DeviceLinkConn& operator=(const DeviceLinkConn&) = delete;

  // Opens the backup service through the device's dial function. Failure:
  // "device link: open backup service: <cause>" (the device layer's
  // kErrNoDialer inside for a device that cannot dial).
  static Result<std::unique_ptr<DeviceLinkConn>> open(const Context& ctx, const Device& device,
                                                      std::filesystem::path root);

  const HostTree& tree() const { return tree_; }
  const std::string& udid() const { return udid_; }
  // Empty: no filter (a full backup). Set before the operation it filters.
  void set_upload_filter(std::vector<std::string> filter) { upload_filter_ = std::move(filter); }
  const std::vector<std::string>& upload_filter() const { return upload_filter_; }
  // Any thread; repeatable.
  void close_conn();

  // One message decoded into a value (not checked to be a list).
  Result<plist::Value> receive();
  Result<void> version_exchange();
  Result<void> send_process_message(plist::Dictionary payload);
  // An empty text becomes the placeholder, no payload an empty array.
  Result<void> send_status_response(std::uint64_t code, std::string_view text,
                                    std::optional<plist::Value> payload = std::nullopt);
  // Serves the device until its final message; the final dictionary's
  // "Content" (absent when it has none), or the error that ended the loop.
  Result<std::optional<plist::Value>> run_loop(const BackupProgressFunc& progress);

  // ---- pieces of the transfers (transfer.cpp), exposed for tests ----
  Result<std::string> read_length_prefixed_string();

 private:
  using Handler = Result<void> (DeviceLinkConn::*)(const plist::Array& message);

  Result<std::optional<plist::Value>> handle_final(const plist::Array& message, std::uint64_t handled);
  Result<void> write_raw(ByteView bytes);

  // host_ops.cpp
  Result<void> handle_create_directory(const plist::Array& m);
  Result<void> handle_free_disk_space(const plist::Array& m);
  Result<void> handle_move_items(const plist::Array& m);
  Result<void> handle_remove_items(const plist::Array& m);
  Result<void> handle_copy_item(const plist::Array& m);
  Result<void> handle_contents_of_directory(const plist::Array& m);
  Result<void> handle_unsupported(const plist::Array& m);
  // transfer.cpp
  Result<void> handle_receive_files(const plist::Array& m);
  Result<void> receive_files();
  Result<void> handle_send_files(const plist::Array& m);
  Result<void> receive_one_file(const std::string& device_name, const std::string& host_name, FolderCache& folders);
  Result<void> discard(std::size_t n);

  std::unique_ptr<Stream> conn_;
  BufferedReader reader_;
  plist::MessageCodec codec_;
  HostTree tree_;
  std::string udid_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<std::string> upload_filter_;
};

// The progress a request carries: at index 2 for the upload request, 3 for
// the other progress-bearing requests, else the first real in (0, 100].
std::optional<double> progress_from_message(std::string_view name, const plist::Array& message);
// A copy for the debug log: long strings cut at 200 bytes, data and lists of
// more than 8 elements described, password values hidden.
plist::Array summarize_link_message(const plist::Array& message);
// A compact one-line text of a value (for the debug log and error texts).
std::string describe_value(const plist::Value& v);
// An integer of any width as a signed 64-bit value; nullopt for other kinds.
std::optional<std::int64_t> integer_code(const plist::Value* v);

bool upload_filter_accepts(const std::vector<std::string>& filter, std::string_view device_name,
                           std::string_view host_name);
// A code 6 chunk carrying `text`.
Bytes build_error_chunk(std::string_view text);

}  // namespace tobrin::device::backup
