// The simulated device's end of a DTX connection: the peer the instruments
// service of the simulator is built on.
//
// It answers the host's connection-level messages (records the capabilities
// announcement, grants, refuses or ignores channel requests by service
// name) and its method calls, with the handler registered for the service
// and selector. A handler's answer is a value (a reply of type 3 carrying
// its archive), an error reply (type 4), an empty reply, or nothing. Replies
// and messages the device sends on its own may go out whole, fragmented (in
// order, reversed, with a piece left out) or compressed (type 0x707).
//
// Scripted faults, applied when the host's n-th method call after the
// setting arrives: silence (reads on, never answers again), a bad magic,
// a message cut off in the middle followed by the end of the stream, or a
// plain hang-up.
//
// serve() runs on the caller's task until the host closes the stream, a
// fault ends it, or its context ends (the stream's read deadline is then
// moved to now). The send_* calls may come from any task, also from a
// handler, while serve() runs; writes are serialised. Records (calls(),
// received()) are safe to read at any time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/dtx/message.h"
#include "testing/devsim/dtx/frame.h"

namespace tobrin::devsim::dtx {

// A method call the host made.
struct HostCall {
  std::int64_t channel_code = 0;
  std::string service;  // "" on the global channel
  std::uint32_t identifier = 0;
  bool expects_reply = false;
  std::string selector;
  // Each argument's first archived object; bytes that do not unarchive and
  // other values as they arrived.
  device::dtx::List arguments;
  device::dtx::Message message;
};

// How a message from the device goes on the wire.
struct Shape {
  std::size_t fragment_size = 0;  // > 0: fragments with pieces of this many bytes
  enum class Order { kInOrder, kReversed } order = Order::kInOrder;
  std::optional<std::uint16_t> missing_piece;  // a piece index never sent
  std::optional<Compression> compression;      // type 0x707 around the payload
};

// What a handler answers.
struct Answer {
  enum class Kind { kValue, kError, kEmpty, kNone };
  Kind kind = Kind::kEmpty;
  device::dtx::Dynamic value;  // the return value, or the error detail (an NSError in practice)
  Shape shape;
  std::shared_ptr<const Bytes> archived;  // a return value's archive made beforehand (value unused)

  static Answer of(device::dtx::Dynamic v, Shape s = {}) { return {Kind::kValue, std::move(v), s, nullptr}; }
  static Answer of_archive(std::shared_ptr<const Bytes> archive, Shape s = {}) {
    return {Kind::kValue, {}, s, std::move(archive)};
  }
  static Answer error(device::dtx::Dynamic detail) { return {Kind::kError, std::move(detail), {}, nullptr}; }
  static Answer empty() { return {}; }
  static Answer none() { return {Kind::kNone, {}, {}, nullptr}; }
};

class Peer;
using MethodHandler = std::function<Answer(Peer&, const HostCall&)>;

struct ServiceBehaviour {
  enum class Grant { kGrant, kRefuse, kSilent };
  Grant grant = Grant::kGrant;
  std::map<std::string, MethodHandler> methods;  // by selector
  MethodHandler other;                           // other selectors; none: an empty reply
};

enum class Fault { kSilence, kBadMagic, kCloseMidMessage, kHangUp };

class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void offer(std::string service, ServiceBehaviour behaviour);
  // The fault strikes at the host's (after + 1)-th method call from now.
  void fault_on_call(Fault fault, int after = 0);

  void serve(Stream& stream, const Context& ctx);

  // Messages the device sends on its own.
  [[nodiscard]] Result<void> send_frame(Frame f, const Shape& shape = {});
  // The same with `payload` in place of f.payload.
  [[nodiscard]] Result<void> send_frame(Frame f, ByteView payload, const Shape& shape);
  // A data message (type 1) on a channel, its payload the archive of v.
  [[nodiscard]] Result<void> send_data(std::int64_t code, const device::dtx::Dynamic& v, const Shape& shape = {},
                                       std::vector<AuxValue> aux = {});
  // A notice on the global channel: type 2, the selector's archive.
  [[nodiscard]] Result<void> send_notice(std::string_view selector, std::vector<AuxValue> aux = {});
  // The fault notice for a channel (its code sent negated, as a u32).
  [[nodiscard]] Result<void> cancel_channel(std::int64_t code);
  [[nodiscard]] Result<void> notify_capabilities();
  // Asks the host to accept a channel the device opens.
  [[nodiscard]] Result<void> request_host_channel(std::int32_t code, std::string_view service);
  // A call into the host (type 2 on the channel, expecting a reply).
  [[nodiscard]] Result<void> call_host(std::int64_t code, std::string_view selector,
                                       const device::dtx::List& arguments);
  [[nodiscard]] Result<void> send_raw(ByteView bytes);

  // What the peer has seen, in arrival order.
  struct Records {
    const std::vector<device::dtx::Message>& received;  // every message of the host
    const std::vector<HostCall>& calls;                 // its method calls, channel requests included
    std::size_t announcements;                          // capabilities announcements
  };
  std::vector<HostCall> calls() const;
  std::vector<device::dtx::Message> received() const;
  std::size_t capabilities_announcements() const;
  std::optional<std::int64_t> channel_code(std::string_view service) const;
  // Waits until pred holds over the records (tested whenever one is added);
  // false when the context ends first.
  bool wait_until(const Context& ctx, const std::function<bool(const Records&)>& pred);

 private:
  void handle(const device::dtx::Message& m);
  void answer_channel_request(const device::dtx::Message& m);
  void answer_call(const device::dtx::Message& m, const std::string& selector);
  [[nodiscard]] Result<void> reply(const device::dtx::Message& to, const Answer& a);
  // True when a fault struck: serve() stops.
  bool strike_fault();
  std::uint32_t next_identifier();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, ServiceBehaviour, std::less<>> services_;
  std::map<std::int64_t, std::string> channels_;  // granted code -> service
  std::vector<HostCall> calls_;
  std::vector<device::dtx::Message> received_;
  std::size_t announcements_ = 0;
  std::optional<Fault> fault_;
  int fault_after_ = 0;
  bool silent_ = false;
  bool stop_ = false;
  std::uint32_t identifier_ = 1;

  std::mutex write_mu_;
  Stream* stream_ = nullptr;  // while serving
};

}  // namespace tobrin::devsim::dtx
