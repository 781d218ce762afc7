// Client of the usbmux daemon: packet framing, the daemon's operations on one
// connection (UsbmuxConn), and finding and dialling the daemon.
//
// Blocking: every operation blocks on the daemon connection, bounded by the
// deadline set with set_deadline() or, without one, 10 seconds per exchange.
// A UsbmuxConn carries one exchange at a time (no lock of its own).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/channel.h"
#include "device/platform.h"
#include "plist/value.h"

namespace tobrin::device {

using StreamPtr = std::unique_ptr<Stream>;

// Returned by read_pair_record when the daemon holds no record for the device.
extern const ErrorId kErrNoPairRecord;

struct UsbmuxHeader {
  std::uint32_t length = 0;  // whole packet, header included
  std::uint32_t version = 0;
  std::uint32_t message_type = 0;
  std::uint32_t tag = 0;
};

struct UsbmuxPacket {
  UsbmuxHeader header;
  Bytes body;
};

// Writes header (version 1, plist type) and XML body, in two writes.
Result<void> write_usbmux_packet(Writer& w, std::uint32_t tag, const plist::Value& body);
// Reads one packet; the body is at most 16 MiB and is read into a buffer of
// exactly its size. Version, type and tag are not checked.
Result<UsbmuxPacket> read_usbmux_packet(Reader& r);

struct UsbmuxDeviceProperties {
  std::int64_t connection_speed = 0;
  std::string connection_type;
  std::int64_t device_id = 0;
  std::int64_t location_id = 0;
  std::int64_t product_id = 0;
  std::string serial_number;  // the UDID
};

// A ListDevices entry and a Listen event have the same shape.
struct UsbmuxDeviceEntry {
  std::int64_t device_id = 0;
  std::string message_type;
  UsbmuxDeviceProperties properties;
};
using UsbmuxDeviceEvent = UsbmuxDeviceEntry;

// What a successful listen hands out. The reader puts at most one error on
// `errors`, then closes `errors` and then `events`.
struct UsbmuxListen {
  std::shared_ptr<Channel<UsbmuxDeviceEvent>> events;
  std::shared_ptr<Channel<Error>> errors;
};

class UsbmuxConn {
 public:
  explicit UsbmuxConn(StreamPtr conn) : conn_(std::move(conn)) {}
  ~UsbmuxConn();
  UsbmuxConn(const UsbmuxConn&) = delete;
  UsbmuxConn& operator=(const UsbmuxConn&) = delete;

  // Deadline of every later exchange; Clock::time_point::max() restores the default.
  void set_deadline(Clock::time_point t) { deadline_ = t; }
  // Closes the daemon connection and joins a running event reader. Does
  // nothing once connect_device handed the connection over.
  void close();

  Result<std::vector<UsbmuxDeviceEntry>> list_devices();
  Result<Bytes> read_pair_record(const std::string& udid);
  // A reply that the record does not exist counts as deleted.
  Result<void> delete_pair_record(const std::string& udid);
  // On success the daemon connection becomes a byte stream to that port of
  // the device, owned by the caller; this UsbmuxConn then holds nothing.
  // On failure this UsbmuxConn keeps its connection.
  Result<StreamPtr> connect_device(std::uint32_t device_id, std::uint16_t port);
  // Starts the event reader (one thread, joined by close()). From then on
  // only the reader reads the connection; end `ctx` and then close() to stop
  // it. Events wait in a queue of 8; the reader ends on the end of `ctx`, a
  // read failure or an undecodable event.
  Result<UsbmuxListen> listen(const Context& ctx);

 private:
  // Writes `request`, reads one reply (matched by order alone) and decodes it
  // into `reply` when given.
  Result<void> request(const plist::Value& body, plist::Dictionary* reply);
  Result<void> result_request(const plist::Value& body, std::string_view what);

  StreamPtr conn_;
  std::atomic<std::uint32_t> tag_{0};
  Clock::time_point deadline_ = Clock::time_point::max();
  std::jthread reader_;
};

// ---- finding the daemon ----

// Holds the attempts when every candidate address failed.
struct UsbmuxDialAttempt {
  std::string address;
  Error err;
};
struct UsbmuxDialError {
  std::vector<UsbmuxDialAttempt> attempts;
  // One line per attempt: "\n  <address>: <error>".
  std::string detail() const;
};

// "tcp://" for host:port, "unix://" for a path; unchanged when it has "://".
std::string normalize_usbmux_address(std::string_view address);
// The override from TOBRIN_USBMUXD_SOCKET when set, else the platform default.
std::vector<std::string> usbmux_address_candidates(const Environment& env);

struct UsbmuxDialOptions {
  std::chrono::milliseconds timeout{1500};
  const Environment* env = nullptr;  // nullptr: the process environment
};
// "tcp://host:port" or "unix://path".
Result<StreamPtr> dial_usbmux_address(std::string_view address, const UsbmuxDialOptions& options = {});
// Empty address: the candidate list, failing with a UsbmuxDialError detail.
Result<StreamPtr> connect_usbmux(std::string_view address, const UsbmuxDialOptions& options = {});

}  // namespace tobrin::device
