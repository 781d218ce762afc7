// One channel of a DTX connection (connection.h): a code, a service name and
// a dispatcher. Methods of the device's service are called on it by
// selector; the connection's reader hands every message of the channel to
// dispatch(), which joins fragments, gives replies to waiting calls, hands
// calls from the device to their receivers and passes the rest on.
//
// Ownership: channels are shared between the connection and its clients.
// A channel holds its dispatcher until the connection closes; the
// dispatcher may hold the channel (the cycle ends at close).
//
// Blocking: the waiting calls block the calling task until the reply, the
// call's deadline (5 s unless the caller's context has one), cancellation
// of the context, or the connection's close, whichever comes first; a
// closed connection ends them at once with its reason and later calls fail
// at once. dispatch() runs on the reader task only; a call that the device
// makes into a registered selector waits there until receive_method_call()
// takes it (or the connection closes).
//
// Errors:
//   - a faulted channel (the device cancelled it, or its channel request
//     failed) fails every call at once with the fault error, nothing sent;
//   - an argument the archiver refuses fails the call, nothing sent;
//   - no reply in time: "dtx: no reply to message <id> on channel <code>"
//     (kind kTimeout, or kCancelled when the context was cancelled);
//   - an error reply (type 4): the error "dtx: call "<selector>" failed:
//     <detail>"; the reply itself is attached (error_reply_of()).
//   An error reply nobody waits for marks the channel rejected, once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"
#include "base/queue.h"
#include "base/result.h"
#include "device/dtx/auxiliary.h"
#include "device/dtx/fragment.h"
#include "device/dtx/message.h"

namespace tobrin::device::dtx {

class Transport;

// Receives the messages of a channel or of a connection, on the reader task.
class MessageDispatcher {
 public:
  virtual ~MessageDispatcher() = default;
  virtual void dispatch(const Message& message) = 0;
  // A message nobody reads after this dispatcher: it may take the payload's
  // values instead of copying them.
  virtual void dispatch_owned(Message&& message) { dispatch(message); }
};
using DispatcherPtr = std::shared_ptr<MessageDispatcher>;

// Open assemblies one channel keeps; a new one past it drops the oldest.
inline constexpr std::size_t kMaxOpenAssemblies = 16;
// Identifiers of calls that gave up waiting, remembered so a late reply is
// dropped quietly (the oldest is forgotten first).
inline constexpr std::size_t kMaxAbandonedReplies = 64;

// The reply an error-reply error carries, or nullptr.
const Message* error_reply_of(const Error& e);

class Channel final : public MessageDispatcher {
 public:
  Channel(std::int64_t code, std::string name, std::shared_ptr<Transport> transport, DispatcherPtr dispatcher,
          std::uint32_t first_identifier);
  ~Channel() override;

  std::int64_t code() const { return code_; }
  const std::string& name() const { return name_; }

  // Faulted: calls fail at once. Set once; fault_error() is empty before.
  bool faulted() const { return fault_.stop_requested(); }
  std::stop_token fault_token() const { return fault_.get_token(); }
  std::optional<Error> fault_error() const;
  // Rejected: an unclaimed error reply arrived. Reported only.
  bool rejected() const { return rejected_.stop_requested(); }
  std::stop_token rejected_token() const { return rejected_.get_token(); }
  std::optional<Error> rejected_error() const;

  // One message, no waiting.
  [[nodiscard]] Result<void> send(bool expects_reply, MessageType type, ByteView payload,
                                  const PrimitiveDictionary& auxiliary);
  // One message, then the message that answers it.
  [[nodiscard]] Result<Message> send_and_wait(const Context& ctx, bool expects_reply, MessageType type,
                                              ByteView payload, const PrimitiveDictionary& auxiliary);

  // Method calls; each argument travels as its keyed archive.
  [[nodiscard]] Result<Message> method_call(std::string_view selector, const List& arguments = {});
  // Under the caller's context; one without a deadline gets the call limit.
  [[nodiscard]] Result<Message> method_call_with_context(const Context& ctx, std::string_view selector,
                                                         const List& arguments = {});
  [[nodiscard]] Result<Message> method_call_with_auxiliary(std::string_view selector,
                                                           const PrimitiveDictionary& auxiliary);
  // Sends without asking for a reply; only whether it could be sent.
  [[nodiscard]] Result<void> method_call_async(std::string_view selector, const List& arguments = {});

  // From now on the device's calls of this selector (type 2) go to
  // receive_method_call instead of the dispatcher.
  void register_method_for_remote(std::string selector);
  // The next such call; fails at once for an unregistered selector, and
  // when the context ends or the connection closes.
  [[nodiscard]] Result<Message> receive_method_call(const Context& ctx, std::string_view selector);

  // The reader task's entry; the message is moved on to its receiver.
  void dispatch(Message&& message);
  void dispatch(const Message& message) override { dispatch(Message(message)); }
  // For a later fragment whose piece is not read yet: room for the piece in
  // its assembly, when it joins there next (empty otherwise: then read the
  // piece and dispatch the fragment). Once the room holds the piece's bytes,
  // piece_placed() goes on as dispatch() would. Reader task only.
  std::span<std::uint8_t> place_piece(const Message& header);
  void piece_placed(const Message& header);
  void set_fault(Error e);
  // Drops the dispatcher (the connection's close does this).
  void release_dispatcher();

  // From now on a joined message whose root is large data (a screenshot)
  // arrives with that data in Message::Data, in the buffer it was joined in
  // (see decode_whole_message); other receivers keep it in Payload.
  void hold_large_data() { hold_large_data_.store(true, std::memory_order_relaxed); }

  void set_timeout_ForTesting(std::chrono::nanoseconds d) { timeout_.store(d); }

 private:
  struct ReplySlot;

  std::uint32_t take_identifier();
  [[nodiscard]] Result<Message> invoke(const Context& ctx, std::string_view selector,
                                       const PrimitiveDictionary& auxiliary);
  void route(Message message);
  void dispatch_fragment(Message message);
  // What follows an assembly's offer of a piece of `piece` bytes; needs mu_
  // held in `lock`, which it releases.
  void settle_offer(std::unique_lock<std::mutex>& lock, std::uint32_t id, std::size_t piece,
                    FragmentAssembler::Offer offer);
  void note_identifier_locked(std::uint32_t id) {
    if (next_identifier_ <= id) next_identifier_ = std::uint64_t{id} + 1;
  }
  void drop_assembly_locked(std::uint32_t id, std::string_view why);
  void abandon_locked(std::uint32_t id);
  void set_rejected(Error e);
  Error rejection_error(const Dynamic& detail) const;
  DispatcherPtr current_dispatcher();

  const std::int64_t code_;
  const std::string name_;
  const std::shared_ptr<Transport> transport_;
  std::atomic<std::chrono::nanoseconds> timeout_;
  std::atomic<bool> hold_large_data_{false};

  std::mutex mu_;  // guards the members below
  DispatcherPtr dispatcher_;
  std::uint64_t next_identifier_;
  std::unordered_map<std::uint32_t, std::shared_ptr<ReplySlot>> reply_waiters_;
  std::deque<std::uint32_t> abandoned_;
  std::map<std::uint32_t, FragmentAssembler> assemblers_;
  std::deque<std::uint32_t> assembly_order_;  // oldest first
  std::map<std::string, std::shared_ptr<HandOff<Message>>, std::less<>> remote_methods_;

  std::stop_source fault_;
  std::stop_source rejected_;
  mutable std::mutex state_mu_;  // the two errors
  std::optional<Error> fault_error_;
  std::optional<Error> rejected_error_;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace tobrin::device::dtx
