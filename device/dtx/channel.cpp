/*
 * Carries the calls and incoming messages of one channel over a shared transport. A call archives
 * its selector, registers a ReplySlot under its identifier, sends, and waits on the slot. An
 * incoming message enters at dispatch(), which hands registered calls to their queue, gives
 * fragments to an assembler and passes the rest to route(); that wakes the waiting caller or hands
 * the message to the dispatcher. mu_ guards the maps, the identifiers and the dispatcher,
 * state_mu_ the stored fault and rejection. mu_ is released before a queue put, a connection close
 * or the decoding of a joined message.
 */
#include "device/dtx/channel.h"

#include <algorithm>
#include <condition_variable>

#include "base/log.h"
#include "base/wait.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/transport.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {
namespace {

// The detail of an error reply without a payload object.
constexpr std::string_view kNoPayloadDetail = "<no payload>";
// A device refusal whose detail holds this text names a service the device
// does not permit now.
constexpr std::string_view kRejectionMarker = "Operation not permitted";

// Attached to a refused call's Error as its detail, so that error_reply_of() can find the device's
// whole reply by type.
struct ErrorReply {
  Message reply;
};

Dynamic error_detail(const Message& m) {
  if (m.Payload.empty()) return Dynamic(kNoPayloadDetail);
  return m.Payload.front();
}

// Asked before a debug line is put together, so that its strings are not built when the level
// would discard them.
bool debug_on() { return log::min_level() <= log::Level::kDebug; }

// A stopped wait means that the connection closed, so the transport's own reason is reported in
// place of a timeout.
Error wait_error(WaitEnd end, std::uint32_t id, std::int64_t code, const Transport& transport) {
  if (end == WaitEnd::kStopped) return transport.closed_error();
  return Error("dtx: no reply to message " + std::to_string(id) + " on channel " + std::to_string(code),
               end == WaitEnd::kCancelled ? ErrorKind::kCancelled : ErrorKind::kTimeout);
}

}  // namespace

// Shared by the waiting caller and route(). Shared ownership keeps it alive when the caller gives
// up just after route() has taken it from the map and is about to store the reply.
struct Channel::ReplySlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Message> reply;
};

// The result points into the error's detail and must not outlive it; it is null when the error
// carries no device reply.
const Message* error_reply_of(const Error& e) {
  const ErrorReply* r = e.find<ErrorReply>();
  return r ? &r->reply : nullptr;
}

// The timeout is read through transport_, since the parameter has already been moved from.
// transport_ must therefore stay declared before timeout_ in the class.
Channel::Channel(std::int64_t code, std::string name, std::shared_ptr<Transport> transport, DispatcherPtr dispatcher,
                 std::uint32_t first_identifier)
    : code_(code),
      name_(std::move(name)),
      transport_(std::move(transport)),
      timeout_(transport_->call_timeout()),
      dispatcher_(std::move(dispatcher)),
      next_identifier_(first_identifier) {}

Channel::~Channel() {
  // Unfinished assemblies still count against the transport's byte budget, which outlives this
  // channel, so their share is given back here.
  for (const auto& [id, a] : assemblers_) transport_->release_assembly_bytes(a.held_bytes());
}

std::optional<Error> Channel::fault_error() const {
  if (!faulted()) return std::nullopt;
  std::lock_guard<std::mutex> g(state_mu_);
  return fault_error_;
}

std::optional<Error> Channel::rejected_error() const {
  if (!rejected()) return std::nullopt;
  std::lock_guard<std::mutex> g(state_mu_);
  return rejected_error_;
}

void Channel::set_fault(Error e) {
  {
    std::lock_guard<std::mutex> g(state_mu_);
    // The first fault wins; later ones neither replace the error nor signal again.
    if (fault_error_) return;
    fault_error_ = std::move(e);
  }
  // Signalled after the error is stored and with the lock released, so whoever it wakes can take
  // state_mu_ at once and find the error.
  fault_.request_stop();
}

// Follows the same order as set_fault(): keep the first error, then signal outside the lock.
void Channel::set_rejected(Error e) {
  {
    std::lock_guard<std::mutex> g(state_mu_);
    if (rejected_error_) return;
    rejected_error_ = std::move(e);
  }
  rejected_.request_stop();
}

void Channel::release_dispatcher() {
  // Declared before the guard and so destroyed after it: if this was the last reference, the
  // dispatcher's destructor runs without mu_ held.
  DispatcherPtr old;
  std::lock_guard<std::mutex> g(mu_);
  old = std::move(dispatcher_);
}

// Hands out a copy taken under the lock, so release_dispatcher() can clear the member while
// route() is still using the dispatcher.
DispatcherPtr Channel::current_dispatcher() {
  std::lock_guard<std::mutex> g(mu_);
  return dispatcher_;
}

std::uint32_t Channel::take_identifier() {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<std::uint32_t>(next_identifier_++);
}

Result<void> Channel::send(bool expects_reply, MessageType type, ByteView payload, const PrimitiveDictionary& aux) {
  const std::uint32_t id = take_identifier();
  const Bytes bytes = TRY(encode_message(id, 0, code_, expects_reply, type, payload, aux));
  return transport_->send(bytes);
}

Result<Message> Channel::send_and_wait(const Context& ctx, bool expects_reply, MessageType type, ByteView payload,
                                       const PrimitiveDictionary& aux) {
  if (transport_->closed()) return fail(transport_->closed_error());
  const std::uint32_t id = take_identifier();
  // Encoding comes before the registration, so a message that cannot be encoded leaves no waiter
  // behind.
  const Bytes bytes = TRY(encode_message(id, 0, code_, expects_reply, type, payload, aux));
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard<std::mutex> g(mu_);
    // Registered before sending, because the reply may arrive on another thread before send()
    // returns, and route() would then find nobody waiting for it.
    reply_waiters_[id] = slot;
  }
  auto give_up = [&] {
    std::lock_guard<std::mutex> g(mu_);
    auto it = reply_waiters_.find(id);
    // If route() has already removed the slot, the reply has come and the identifier must not be
    // marked abandoned: no further reply would arrive to clear the mark.
    if (it != reply_waiters_.end() && it->second == slot) {
      reply_waiters_.erase(it);
      abandon_locked(id);
    }
  };
  if (auto sent = transport_->send(bytes); !sent) {
    give_up();
    return fail(std::move(sent).error());
  }
  Message reply;
  const WaitEnd end = wait_for(
      slot->mu, slot->cv, ctx, transport_->closed_token(), [&] { return slot->reply.has_value(); },
      [&] { reply = std::move(*slot->reply); });
  if (end == WaitEnd::kReady) return reply;
  give_up();
  return fail(wait_error(end, id, code_, *transport_));
}

void Channel::abandon_locked(std::uint32_t id) {
  // The list is bounded by forgetting the oldest identifier. A reply to a forgotten one is then
  // handled like any other reply that nobody waits for.
  if (abandoned_.size() >= kMaxAbandonedReplies) abandoned_.pop_front();
  abandoned_.push_back(id);
}

Result<Message> Channel::method_call(std::string_view selector, const List& arguments) {
  return method_call_with_context(Context().with_timeout(timeout_.load()), selector, arguments);
}

Result<Message> Channel::method_call_with_context(const Context& ctx, std::string_view selector,
                                                  const List& arguments) {
  PrimitiveDictionary aux;
  for (const Dynamic& a : arguments) aux.add_archived_object(a);
  // A deadline set by the caller is kept; the channel's timeout applies only when there is none,
  // so a call never waits without limit.
  if (!ctx.has_deadline()) return invoke(ctx.with_timeout(timeout_.load()), selector, aux);
  return invoke(ctx, selector, aux);
}

Result<Message> Channel::method_call_with_auxiliary(std::string_view selector, const PrimitiveDictionary& aux) {
  return invoke(Context().with_timeout(timeout_.load()), selector, aux);
}

Result<Message> Channel::invoke(const Context& ctx, std::string_view selector, const PrimitiveDictionary& aux) {
  if (auto f = fault_error()) return fail(std::move(*f));
  const Bytes payload = TRY(archive(Dynamic(selector)));
  Message reply = TRY(send_and_wait(ctx, true, MessageType::kMethodInvocation, payload, aux));
  if (reply.has_error()) {
    // The text has to be taken first, since the reply is moved into the error's detail below.
    std::string detail = general_text(error_detail(reply));
    return fail(Error("dtx: call \"" + std::string(selector) + "\" failed: " + detail, ErrorKind::kRefused)
                    .with_detail(ErrorReply{std::move(reply)}));
  }
  return reply;
}

// Success means only that the message was handed to the transport: no reply is asked for, and no
// waiter is registered.
Result<void> Channel::method_call_async(std::string_view selector, const List& arguments) {
  if (auto f = fault_error()) return fail(std::move(*f));
  if (transport_->closed()) return fail(transport_->closed_error());
  PrimitiveDictionary aux;
  for (const Dynamic& a : arguments) aux.add_archived_object(a);
  const Bytes payload = TRY(archive(Dynamic(selector)));
  return send(false, MessageType::kMethodInvocation, payload, aux);
}

// Has to run before the device makes the call, since dispatch() passes unregistered selectors on
// to route(). Register a selector once: another registration installs a new queue, while a
// receiver already waiting stays on the old one.
void Channel::register_method_for_remote(std::string selector) {
  std::lock_guard<std::mutex> g(mu_);
  remote_methods_[std::move(selector)] = std::make_shared<HandOff<Message>>();
}

Result<Message> Channel::receive_method_call(const Context& ctx, std::string_view selector) {
  if (transport_->closed()) return fail(transport_->closed_error());
  std::shared_ptr<HandOff<Message>> queue;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = remote_methods_.find(selector);
    // The queue is shared out of the map and waited on without mu_; holding the lock through the
    // wait would block dispatch(), which has to deliver the call.
    if (it != remote_methods_.end()) queue = it->second;
  }
  if (!queue) {
    return fail("dtx: \"" + std::string(selector) + "\" is not registered for calls on channel \"" + name_ + "\"",
                ErrorKind::kNotFound);
  }
  auto call = queue->take(ctx, transport_->closed_token());
  if (call) return std::move(*call);
  switch (call.error()) {
    case WaitEnd::kStopped: return fail(transport_->closed_error());
    case WaitEnd::kCancelled: return fail(cancelled_error());
    default: return fail(deadline_error());
  }
}

void Channel::dispatch(Message&& m) {
  std::unique_lock<std::mutex> lock(mu_);
  note_identifier_locked(m.Identifier);
  if (m.type() == MessageType::kMethodInvocation && !m.Payload.empty() && m.Payload.front().is<std::string>()) {
    auto it = remote_methods_.find(m.Payload.front().as<std::string>());
    if (it != remote_methods_.end()) {
      // The shared copy keeps the queue valid once the lock is gone. The lock must go because
      // put() can wait for a receiver, and the receiver needs mu_ to find the queue.
      auto queue = it->second;
      lock.unlock();
      // Held until a receiver takes it; only the connection's close ends the wait.
      (void)queue->put(std::move(m), transport_->closed_token());  // undelivered at close: nobody is left to take it
      return;
    }
  }
  lock.unlock();
  if (m.is_fragment()) {
    dispatch_fragment(std::move(m));
  } else {
    route(std::move(m));
  }
}

// Keeps the map, the order list and the transport's byte budget in step, so every removal of an
// assembly should go through here. The caller holds mu_; an empty reason drops the assembly
// without a log line.
void Channel::drop_assembly_locked(std::uint32_t id, std::string_view why) {
  auto it = assemblers_.find(id);
  if (it == assemblers_.end()) return;
  transport_->release_assembly_bytes(it->second.held_bytes());
  assemblers_.erase(it);
  assembly_order_.erase(std::remove(assembly_order_.begin(), assembly_order_.end(), id), assembly_order_.end());
  if (debug_on() && !why.empty()) {
    log::debug("dtx: fragments dropped", {{"channel", name_}, {"id", std::to_string(id)}, {"why", std::string(why)}});
  }
}

void Channel::dispatch_fragment(Message m) {
  std::unique_lock<std::mutex> lock(mu_);
  if (m.is_first_fragment()) {
    drop_assembly_locked(m.Identifier, assemblers_.contains(m.Identifier) ? "started again" : "");
    // The oldest assembly makes room for the new one. The order list holds the same identifiers as
    // the map, so it has a front whenever the limit is reached.
    if (assemblers_.size() >= kMaxOpenAssemblies) drop_assembly_locked(assembly_order_.front(), "too many open assemblies");
    assemblers_.emplace(m.Identifier, FragmentAssembler(m));
    assembly_order_.push_back(m.Identifier);
    if (m.ExpectsReply) (void)transport_->send(encode_ack(m));  // an acknowledgement is never retried
    return;
  }
  const std::uint32_t id = m.Identifier;
  auto it = assemblers_.find(id);
  if (it == assemblers_.end()) return;  // no first fragment: dropped
  // Read before the message is moved into the assembler, as the budget is settled with this size
  // afterwards.
  const std::size_t piece = m.FragmentData.size();
  if (!transport_->reserve_assembly_bytes(piece)) {
    drop_assembly_locked(id, "");
    // The connection is closed without mu_, so that whatever the close sets off can lock this
    // channel.
    lock.unlock();
    transport_->close_with(Error("dtx: malformed message: fragment assemblies would hold more than " +
                                     std::to_string(transport_->assembly_limit()) + " bytes",
                                 ErrorKind::kMalformed));
    return;
  }
  settle_offer(lock, id, piece, it->second.add(std::move(m)));
}

// Expects mu_ held and piece bytes already reserved. An accepted piece keeps its reservation and a
// foreign one returns it. A broken one returns it and then loses the assembly: with 100 bytes held
// and a piece of 20, the 20 go back here and the 100 through drop_assembly_locked().
void Channel::settle_offer(std::unique_lock<std::mutex>& lock, std::uint32_t id, std::size_t piece,
                           FragmentAssembler::Offer offer) {
  auto it = assemblers_.find(id);
  switch (offer) {
    case FragmentAssembler::Offer::kAccepted: return;
    case FragmentAssembler::Offer::kForeign:
      transport_->release_assembly_bytes(piece);
      return;
    case FragmentAssembler::Offer::kBroken: {
      transport_->release_assembly_bytes(piece);
      // Copied before the drop, which destroys the assembler that gives the reason.
      const std::string why = it->second.broken_reason();
      drop_assembly_locked(id, why);
      return;
    }
    case FragmentAssembler::Offer::kComplete: break;
  }
  // The joined bytes are taken out before the drop erases their assembler.
  ByteBuffer joined = it->second.take();
  drop_assembly_locked(id, "");
  lock.unlock();
  auto decoded = decode_whole_message(std::move(joined), hold_large_data_.load(std::memory_order_relaxed));
  if (!decoded) {
    if (debug_on()) log::debug("dtx: joined message dropped", {{"channel", name_}, {"err", decoded.error().text()}});
    return;
  }
  route(std::move(*decoded));
}

// Lets the caller write a fragment's bytes straight into its assembly. A non-empty span comes with
// header.Length bytes reserved and must be followed by piece_placed(); an empty one leaves nothing
// reserved, and the fragment has to come through dispatch().
std::span<std::uint8_t> Channel::place_piece(const Message& header) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = assemblers_.find(header.Identifier);
  if (it == assemblers_.end() || header.Length == 0) return {};
  // Over the budget: the usual path closes the connection.
  if (!transport_->reserve_assembly_bytes(header.Length)) return {};
  const std::span<std::uint8_t> room = it->second.place(header);
  if (room.empty()) transport_->release_assembly_bytes(header.Length);
  return room;
}

// Second half of place_piece(): records the identifier as dispatch() would, then settles the bytes
// reserved there.
void Channel::piece_placed(const Message& header) {
  std::unique_lock<std::mutex> lock(mu_);
  note_identifier_locked(header.Identifier);
  auto it = assemblers_.find(header.Identifier);
  if (it == assemblers_.end()) return;
  settle_offer(lock, header.Identifier, header.Length, it->second.placed());
}

void Channel::route(Message m) {
  if (m.ConversationIndex > 0 && m.type() != MessageType::kData) {
    std::shared_ptr<ReplySlot> slot;
    bool late = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (auto it = reply_waiters_.find(m.Identifier); it != reply_waiters_.end()) {
        slot = std::move(it->second);
        // Removing the waiter here tells a caller that times out at this moment that its reply has
        // been claimed, so it does not list the identifier as abandoned.
        reply_waiters_.erase(it);
      } else if (auto a = std::find(abandoned_.begin(), abandoned_.end(), m.Identifier); a != abandoned_.end()) {
        abandoned_.erase(a);
        late = true;
      }
    }
    if (slot) {
      // Taken after mu_ is released, so the two locks are never nested here.
      std::lock_guard<std::mutex> g(slot->mu);
      slot->reply = std::move(m);
      slot->cv.notify_all();
      return;
    }
    // A reply to a call that has given up ends here. Without this, a late error reply would be
    // taken for a refusal of the whole channel.
    if (late) return;
    // An error reply that belongs to no call, waiting or abandoned, is read as the device refusing
    // the channel. Other unmatched replies go on to the dispatcher.
    if (m.has_error()) {
      set_rejected(rejection_error(error_detail(m)));
      return;
    }
  }
  // Relabelled so that the dispatcher handles compressed messages as ordinary data. Once the
  // dispatcher has been released, the message is dropped.
  if (m.type() == MessageType::kCompressed) m.PayloadHeader.MessageType = MessageType::kData;
  if (DispatcherPtr d = current_dispatcher()) d->dispatch_owned(std::move(m));
}

// Looks for the marker anywhere in the detail's text and replaces that detail with advice the user
// can act on; other details are quoted as they came.
Error Channel::rejection_error(const Dynamic& detail) const {
  const std::string text = general_text(detail);
  if (text.find(kRejectionMarker) != std::string::npos) {
    if (debug_on()) log::debug("dtx: channel not permitted", {{"channel", name_}, {"detail", text}});
    return Error("dtx: channel \"" + name_ +
                     "\" rejected: the device does not permit this service now (is Developer Mode on and the "
                     "developer disk image mounted?)",
                 ErrorKind::kRefused);
  }
  return Error("dtx: channel \"" + name_ + "\" rejected: " + text, ErrorKind::kRefused);
}

}  // namespace tobrin::device::dtx
