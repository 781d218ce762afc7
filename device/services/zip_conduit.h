// The streaming app installer: installs an app from an app package (a zip
// archive) or an app folder on the PC by streaming it, entry by entry and
// stored, to the device's zip-conduit service, then reading the device's
// status messages until completion or an error.
//
// One install() per installer, then close(). install() blocks for the whole
// transfer; close() may be called from another task and ends a pending write
// or read with kInstallCancelled. The only timer is the inactivity limit
// while status messages are awaited (kInstallTimedOut after 180 s without
// one), and every write of the stream has the same limit. Every file entry
// carries exactly the size it declared: a file that
// changed after it was measured, or an entry that decompresses to another
// size, fails the install; entries of 4 GiB or more are refused before
// anything is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/manager.h"
#include "plist/value.h"

namespace tobrin::device::services {

// The device does not offer the streaming installer at all.
extern const ErrorId kErrInstallerMissing;
extern const ErrorId kInstallTimedOut;
extern const ErrorId kInstallCancelled;
extern const ErrorId kEntryTooLarge;
extern const ErrorId kEntryChanged;

using InstallProgressFunc = std::function<void(std::uint64_t percent, const std::string& status)>;

class ZipConduitInstaller {
 public:
  // ctx bounds the whole installer: when it ends, the connection closes.
  ZipConduitInstaller(std::unique_ptr<Stream> conn, const Context& ctx);
  ~ZipConduitInstaller();
  ZipConduitInstaller(const ZipConduitInstaller&) = delete;
  ZipConduitInstaller& operator=(const ZipConduitInstaller&) = delete;

  // kNoDevice without a device; a device that does not offer the service
  // gives the dial failure behind kErrInstallerMissing's text, any other
  // behind "app installer: open service com.apple.streaming_zip_conduit".
  static Result<std::unique_ptr<ZipConduitInstaller>> open(const Context& ctx, const Device* device);

  // `path`: a folder is streamed as an app folder, anything else is read as
  // a zip archive. `progress` (optional) runs on the calling task.
  Result<void> install(const std::string& path, const InstallProgressFunc& progress = {});
  void close();

  // Tests only: the inactivity limit while awaiting status messages.
  void set_inactivity_timeout(Clock::duration d) { inactivity_ = d; }

 private:
  Result<void> stream_ipa(const std::string& path, const InstallProgressFunc& progress);
  Result<void> stream_app_directory(const std::string& path, const InstallProgressFunc& progress);
  Result<void> status(const InstallProgressFunc& progress);
  Result<void> send_request(const std::string& media_name);
  Result<void> send_metadata(std::uint64_t entry_count, std::uint64_t total);
  Result<void> send_terminator();
  Error wrap_transfer_error(const std::string& step, Error cause) const;

  // The stream's writes, each bounded by the inactivity limit: a device that
  // stops reading ends the install as a time-out instead of holding it.
  class GuardedWriter final : public Writer {
   public:
    explicit GuardedWriter(ZipConduitInstaller& owner) : owner_(owner) {}
    Result<void> write(ByteView data) override;

   private:
    ZipConduitInstaller& owner_;
    Clock::time_point refreshed_{};  // when the write deadline was last moved
  };

  std::unique_ptr<Stream> conn_;
  CancelScope scope_;
  std::atomic<bool> timed_out_{false};
  Clock::duration inactivity_;
  GuardedWriter out_{*this};
  std::jthread watcher_;
};

// The wire pieces, for the installer and its tests.
namespace zip_conduit_wire {

// The fixed 32-byte extra field of every entry.
ByteView entry_extra();
plist::Value build_init_request(std::string_view media_name);
// RecordCount = entry_count + 2; XML form.
Result<Bytes> build_metadata(std::uint64_t entry_count, std::uint64_t total_bytes);
Result<void> write_folder_entry(Writer& out, std::string_view name);
// Sends exactly `size` bytes of `data`: fewer (the source ended) or more
// (the source goes on) fail with kEntryChanged. With `check_crc`, the CRC-32
// of the bytes sent must equal `crc` too. `buffer` may be empty.
Result<void> write_file_entry(Writer& out, Reader& data, std::uint32_t size, std::uint32_t crc,
                              std::string_view name, std::span<std::uint8_t> buffer, bool check_crc = false);

}  // namespace zip_conduit_wire

}  // namespace tobrin::device::services
