/*
 * Plays the device side of a DTX connection: serve() reads one message at a time, records it and
 * passes it to handle(), which sorts it into an announcement, a channel request or a call. Granted
 * channel requests fill channels_, and later calls use that map to find their service and handler.
 * Two locks split the state: mu_ guards the records, services and fault settings, and write_mu_
 * guards the stream pointer and keeps writes whole. Where both are needed, write_mu_ is taken
 * first.
 */
#include "testing/devsim/dtx/dtx_peer.h"

#include <algorithm>

#include "base/buffered_reader.h"
#include "base/wait.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/dtx_words.h"

namespace tobrin::devsim::dtx {

namespace ddtx = device::dtx;
namespace words = device::dtx::words;

namespace {

ddtx::NSError device_error(std::string text) {
  ddtx::NSError e{1, "DTXMessage", {}};
  e.UserInfo.add(std::string(words::kLocalizedDescriptionKey), std::move(text));
  return e;
}

// Falls back to the raw value when an argument is not bytes, does not unarchive or holds no
// object. Each argument yields one entry, so positions in the result match those on the wire.
ddtx::List decoded_arguments(const ddtx::Message& m) {
  ddtx::List out;
  for (const ddtx::Dynamic& a : m.Auxiliary.arguments()) {
    if (const Bytes* b = a.get_if<Bytes>()) {
      auto objects = ddtx::unarchive(*b);
      if (objects && !objects->empty()) {
        out.push_back(objects->front());
        continue;
      }
    }
    out.push_back(a);
  }
  return out;
}

// Gives an empty string when there is no payload or its first object is not a string; such a call
// then goes through the ordinary handler lookup.
std::string selector_of(const ddtx::Message& m) {
  if (m.Payload.empty()) return {};
  const auto* s = m.Payload.front().get_if<std::string>();
  return s ? *s : std::string();
}

}  // namespace

void Peer::offer(std::string service, ServiceBehaviour behaviour) {
  std::lock_guard<std::mutex> g(mu_);
  services_[std::move(service)] = std::move(behaviour);
}

// strike_fault() counts the number down, once per call. With after = 2 the first two calls see 2
// and 1 and pass, and the third sees 0 and is struck. Channel requests count as calls,
// capabilities announcements do not. A second setting replaces one still pending.
void Peer::fault_on_call(Fault fault, int after) {
  std::lock_guard<std::mutex> g(mu_);
  fault_ = fault;
  fault_after_ = after;
}

void Peer::serve(Stream& stream, const Context& ctx) {
  {
    std::lock_guard<std::mutex> g(write_mu_);
    stream_ = &stream;
  }
  {
    // A read that is already blocked does not look at ctx, so the callback expires its deadline to
    // wake it. The inner block destroys the callback, waiting for one that is running, before
    // serve() lets go of the stream.
    std::stop_callback on_stop(ctx.token(), [&stream] { stream.set_read_deadline(Clock::now()); });
    BufferedReader in(stream);
    for (;;) {
      auto m = ddtx::read_message(in);
      if (!m) break;
      {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before handling, so a waiter sees the message even if its handler takes long or
        // a fault suppresses the answer.
        received_.push_back(*m);
        changed_.notify_all();
      }
      handle(*m);
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) break;
    }
  }
  std::lock_guard<std::mutex> g(write_mu_);
  stream_ = nullptr;
}

void Peer::handle(const ddtx::Message& m) {
  if (m.type() != ddtx::MessageType::kMethodInvocation) return;  // acknowledgements and the like: recorded only
  const std::string selector = selector_of(m);
  if (m.ChannelCode == words::kGlobalChannelCode && selector == words::kCapabilitiesSelector) {
    std::lock_guard<std::mutex> g(mu_);
    ++announcements_;
    changed_.notify_all();
    return;
  }
  if (m.ChannelCode == words::kGlobalChannelCode && selector == words::kRequestChannelSelector) {
    answer_channel_request(m);
    return;
  }
  answer_call(m, selector);
}

bool Peer::strike_fault() {
  std::optional<Fault> now;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Once silent, the peer reports each later call as struck: the call is still recorded but gets
    // no reply.
    if (silent_) return true;
    // The countdown runs only while a fault is set, and the reset makes each setting strike once.
    if (fault_ && fault_after_-- == 0) {
      now = fault_;
      fault_.reset();
    }
  }
  if (!now) return false;
  // mu_ is released by now because the cases below take it again, directly or through
  // next_identifier(), and it is not recursive.
  switch (*now) {
    case Fault::kSilence: {
      std::lock_guard<std::mutex> g(mu_);
      silent_ = true;
      return true;
    }
    case Fault::kBadMagic: {
      Bytes garbage(32, 0x5a);
      (void)send_raw(garbage);  // the host stops reading either way
      return true;
    }
    case Fault::kCloseMidMessage:
    case Fault::kHangUp: {
      if (*now == Fault::kCloseMidMessage) {
        Bytes whole = frame({next_identifier(), 0, 1, false, words::kTypeData, {}, Bytes(200, 0x42)});
        whole.resize(whole.size() / 2);
        (void)send_raw(whole);  // cut short on purpose
      }
      // Holding write_mu_ keeps the close from cutting into a message another task is writing.
      // stop_ then makes serve() leave its loop once this call has been handled.
      std::lock_guard<std::mutex> w(write_mu_);
      if (stream_) stream_->close();
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
      return true;
    }
  }
  return false;
}

void Peer::answer_channel_request(const ddtx::Message& m) {
  HostCall call{m.ChannelCode, "", m.Identifier, m.ExpectsReply, std::string(words::kRequestChannelSelector),
                decoded_arguments(m), m};
  // Decided before the call is on record, so a fault set by someone who
  // waited for the record strikes the next call.
  const bool struck = strike_fault();
  {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  if (struck) return;
  // The request carries the channel code as a u32, then the service name. A missing argument or
  // another type leaves a null pointer and is answered as malformed.
  const auto* code = call.arguments.size() >= 1 ? call.arguments[0].get_if<std::uint32_t>() : nullptr;
  const auto* name = call.arguments.size() >= 2 ? call.arguments[1].get_if<std::string>() : nullptr;
  if (code == nullptr || name == nullptr) {
    (void)reply(m, Answer::error(device_error("malformed channel request")));  // the host sees the refusal
    return;
  }
  std::optional<ServiceBehaviour::Grant> grant;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = services_.find(*name);
    if (it != services_.end()) {
      grant = it->second.grant;
      // The channel is entered before the grant is sent, so once the host has its answer
      // channel_code() finds it.
      if (*grant == ServiceBehaviour::Grant::kGrant) channels_[static_cast<std::int32_t>(*code)] = *name;
    }
  }
  // kSilent matches none of these branches, so the host's request stays unanswered.
  if (!grant) {
    (void)reply(m, Answer::error(device_error("no service named " + *name)));  // as above
  } else if (*grant == ServiceBehaviour::Grant::kRefuse) {
    (void)reply(m, Answer::error(device_error("channel refused: " + *name)));  // as above
  } else if (*grant == ServiceBehaviour::Grant::kGrant) {
    (void)reply(m, Answer::empty());  // a failed write ends serve() at its next read
  }
}

void Peer::answer_call(const ddtx::Message& m, const std::string& selector) {
  HostCall call{m.ChannelCode, "", m.Identifier, m.ExpectsReply, selector, decoded_arguments(m), m};
  const bool struck = strike_fault();  // before the record, as above
  MethodHandler handler;
  // The global channel needs no grant, so it has no entry in channels_; its calls find no handler
  // and get an empty reply.
  bool known = m.ChannelCode == words::kGlobalChannelCode;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto c = channels_.find(m.ChannelCode); c != channels_.end()) {
      known = true;
      call.service = c->second;
      if (auto s = services_.find(c->second); s != services_.end()) {
        auto h = s->second.methods.find(selector);
        // The handler is copied out so that it can run below without mu_, which lets it call
        // send_data() and the other senders that lock mu_ for an identifier.
        handler = h != s->second.methods.end() ? h->second : s->second.other;
      }
    }
    calls_.push_back(call);
    changed_.notify_all();
  }
  if (struck) return;
  if (!known) {
    (void)reply(m, Answer::error(device_error("no channel " + std::to_string(m.ChannelCode))));  // as above
    return;
  }
  const Answer a = handler ? handler(*this, call) : Answer::empty();
  (void)reply(m, a);  // a failed write ends serve() at its next read
}

// A reply reuses the call's identifier and channel and raises the conversation index by one: a
// call with identifier 5 and index 0 is answered with 5 and 1. Values and empty replies are
// dropped when the call expects none, while errors go out regardless.
Result<void> Peer::reply(const ddtx::Message& to, const Answer& a) {
  Frame f;
  f.identifier = to.Identifier;
  f.conversation_index = to.ConversationIndex + 1;
  f.channel_code = static_cast<std::uint32_t>(to.ChannelCode);
  switch (a.kind) {
    case Answer::Kind::kNone: return {};
    case Answer::Kind::kEmpty:
      if (!to.ExpectsReply) return {};
      f.type = words::kTypeAck;
      return send_frame(std::move(f));
    case Answer::Kind::kValue:
      if (!to.ExpectsReply) return {};
      f.type = words::kTypeResponse;
      // An archive made beforehand is sent as a view, without being encoded again.
      if (a.archived) return send_frame(std::move(f), *a.archived, a.shape);
      f.payload = TRY(device_archive(a.value));
      return send_frame(std::move(f), a.shape);
    case Answer::Kind::kError:
      f.type = words::kTypeError;
      f.payload = TRY(device_archive(a.value));
      return send_frame(std::move(f), a.shape);
  }
  return {};
}

std::uint32_t Peer::next_identifier() {
  std::lock_guard<std::mutex> g(mu_);
  return identifier_++;
}

Result<void> Peer::send_raw(ByteView bytes) {
  std::lock_guard<std::mutex> g(write_mu_);
  if (stream_ == nullptr) return fail("dtx peer: not serving");
  return stream_->write(bytes);
}

Result<void> Peer::send_frame(Frame f, const Shape& shape) {
  // The payload is moved out first because f itself is moved in the next call, and this local
  // keeps the bytes alive while they are sent.
  const Bytes payload = std::move(f.payload);
  return send_frame(std::move(f), payload, shape);
}

Result<void> Peer::send_frame(Frame f, ByteView payload, const Shape& shape) {
  // Declared outside the branch because payload becomes a view of it and is read until the last
  // write.
  Bytes compressed;
  if (shape.compression) {
    f.type = words::kTypeCompressed;
    compressed = compress(payload, *shape.compression);
    payload = compressed;
  }
  if (shape.fragment_size == 0) return send_raw(frame(f, payload));
  // Each piece goes out as one write, its bytes not copied into one first.
  const Fragmenter pieces(f, payload, shape.fragment_size);
  // Held across all pieces so that no other message lands between them. It is taken only after the
  // unfragmented return, as send_raw() locks write_mu_ itself.
  std::lock_guard<std::mutex> g(write_mu_);
  if (stream_ == nullptr) return fail("dtx peer: not serving");
  Fragmenter::Header header;
  for (std::size_t i = 0; i < pieces.count(); ++i) {
    // Piece 0 goes first in either order; only the rest are reversed. Four pieces go out as 0, 3,
    // 2, 1.
    const std::size_t index = i == 0 || shape.order == Shape::Order::kInOrder ? i : pieces.count() - i;
    // Compared with the piece's own index, not its place in the sending order.
    if (shape.missing_piece && *shape.missing_piece == index) continue;
    TRY(stream_->write_parts(pieces.parts(index, header)));
  }
  return {};
}

Result<void> Peer::send_data(std::int64_t code, const ddtx::Dynamic& v, const Shape& shape, std::vector<AuxValue> aux) {
  Frame f;
  f.identifier = next_identifier();
  f.channel_code = static_cast<std::uint32_t>(code);
  f.type = words::kTypeData;
  f.aux = aux_entries(aux);
  f.payload = TRY(device_archive(v));
  return send_frame(std::move(f), shape);
}

Result<void> Peer::send_notice(std::string_view selector, std::vector<AuxValue> aux) {
  Frame f;
  f.identifier = next_identifier();
  f.channel_code = 0;
  f.type = words::kTypeMethodInvocation;
  f.aux = aux_entries(aux);
  f.payload = TRY(ddtx::archive(ddtx::Dynamic(selector)));
  return send_frame(std::move(f));
}

Result<void> Peer::cancel_channel(std::int64_t code) {
  // The negated code wraps as a u32: channel 3 is sent as 4294967293.
  return send_notice(words::kChannelCanceledSelector, {aux_u32(static_cast<std::uint32_t>(-code))});
}

Result<void> Peer::notify_capabilities() {
  ddtx::Dict caps;
  caps.add(std::string(words::kBlockCompressionCapability), words::kBlockCompressionVersion);
  return send_notice(words::kCapabilitiesSelector, {aux_archived(caps)});
}

Result<void> Peer::request_host_channel(std::int32_t code, std::string_view service) {
  return send_notice(words::kRequestChannelSelector,
                     {aux_u32(static_cast<std::uint32_t>(code)), aux_archived(ddtx::Dynamic(service))});
}

// Success means only that the call was written. The host's reply arrives through serve() and shows
// up in received(), so a handler must not wait for it: serve() reads nothing more until the
// handler returns.
Result<void> Peer::call_host(std::int64_t code, std::string_view selector, const ddtx::List& arguments) {
  std::vector<AuxValue> aux;
  for (const auto& a : arguments) aux.push_back(aux_archived(a));
  Frame f;
  f.identifier = next_identifier();
  f.channel_code = static_cast<std::uint32_t>(code);
  f.expects_reply = true;
  f.type = words::kTypeMethodInvocation;
  f.aux = aux_entries(aux);
  f.payload = TRY(ddtx::archive(ddtx::Dynamic(selector)));
  return send_frame(std::move(f));
}

std::vector<HostCall> Peer::calls() const {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

std::vector<ddtx::Message> Peer::received() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

std::size_t Peer::capabilities_announcements() const {
  std::lock_guard<std::mutex> g(mu_);
  return announcements_;
}

std::optional<std::int64_t> Peer::channel_code(std::string_view service) const {
  std::lock_guard<std::mutex> g(mu_);
  // The map is keyed by code, so this searches by name and gives the lowest code if a service was
  // granted several channels.
  for (const auto& [code, name] : channels_) {
    if (name == service) return code;
  }
  return std::nullopt;
}

bool Peer::wait_until(const Context& ctx, const std::function<bool(const Records&)>& pred) {
  // The predicate gets references to the live vectors, which may reallocate later, so it must not
  // keep them. Each addition to the records signals changed_, which prompts a new test.
  const WaitEnd end = wait_for(
      mu_, changed_, ctx, std::stop_token(), [&] { return pred(Records{received_, calls_, announcements_}); }, [] {});
  return end == WaitEnd::kReady;
}

}  // namespace tobrin::devsim::dtx
