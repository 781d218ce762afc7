#include "device/dtx/connection.h"

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "base/buffered_reader.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/thread_join.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {
namespace {

// A read error holding this text is our own close of the stream.
constexpr std::string_view kClosedStreamMarker = "use of closed connection";
constexpr std::string_view kDefaultChannelName = "default";
constexpr std::size_t kReadBuffer = 4096;

bool debug_on() { return log::min_level() <= log::Level::kDebug; }

std::string describe_payload_object(const Dynamic& v) {
  if (const Bytes* b = v.get_if<Bytes>()) {
    if (b->size() <= 32) return "bytes(" + hex_lower(*b) + ")";
    return "bytes(len=" + std::to_string(b->size()) + " head=" + hex_lower(ByteView(*b).first(32)) + ")";
  }
  return general_text(v);
}

// The channel code a fault notice names: the magnitude of its integer.
std::optional<std::uint64_t> fault_code(const Dynamic& v) {
  auto magnitude = [](std::int64_t x) {
    return x < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
  };
  if (const auto* i = v.get_if<std::int32_t>()) return magnitude(*i);
  if (const auto* u = v.get_if<std::uint32_t>()) return magnitude(static_cast<std::int32_t>(*u));
  if (const auto* i = v.get_if<std::int64_t>()) return magnitude(*i);
  if (const auto* u = v.get_if<std::uint64_t>()) return *u;
  return std::nullopt;
}

Error wait_end_error(WaitEnd end, const Transport& t) {
  switch (end) {
    case WaitEnd::kCancelled: return cancelled_error();
    case WaitEnd::kDeadline: return deadline_error();
    default: return t.closed_error();
  }
}

}  // namespace

// What the connection handle and its reader task share.
class Connection::Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(std::unique_ptr<Stream> stream) : transport(std::make_shared<Transport>(std::move(stream))) {}

  void start();
  void close();
  bool on_reader() const { return std::this_thread::get_id() == reader_id.load(); }

  ChannelPtr find_channel(std::int64_t code) {
    std::shared_lock<std::shared_mutex> g(channels_mu);
    auto it = channels.find(code);
    return it == channels.end() ? nullptr : it->second;
  }
  void register_channel(const ChannelPtr& ch) {
    std::unique_lock<std::shared_mutex> g(channels_mu);
    channels[ch->code()] = ch;
  }
  ChannelPtr make_channel(std::int64_t code, std::string name, DispatcherPtr d) {
    return std::make_shared<Channel>(code, std::move(name), transport, std::move(d), 1);
  }

  void announce_capabilities();
  void global_dispatch(const Message& m);
  void connection_dispatch(const Message& m) {
    DispatcherPtr d;
    {
      std::shared_lock<std::shared_mutex> g(dispatcher_mu);
      d = dispatcher;
    }
    if (d) d->dispatch(m);
  }
  void handle_fault_notice(const Message& m);

  const std::shared_ptr<Transport> transport;
  ChannelPtr global;
  std::shared_mutex channels_mu;
  std::unordered_map<std::int64_t, ChannelPtr> channels;
  BoundedQueue<Message> channel_requests{kChannelRequestQueue};
  std::shared_mutex dispatcher_mu;
  DispatcherPtr dispatcher;
  std::int64_t next_channel_code = 1;  // under the transport's send lock

  std::jthread reader;
  std::atomic<std::thread::id> reader_id;
  std::mutex close_mu;  // one joiner at a time

 private:
  void read_loop();
  void close_after_read_error(const Error& e);
  void release_dispatchers();
};

namespace {

// The global channel's dispatcher; the reader keeps the core alive while it runs.
class GlobalChannelDispatcher final : public MessageDispatcher {
 public:
  explicit GlobalChannelDispatcher(std::weak_ptr<Connection::Core> core) : core_(std::move(core)) {}
  void dispatch(const Message& m) override {
    if (auto core = core_.lock()) core->global_dispatch(m);
  }

 private:
  std::weak_ptr<Connection::Core> core_;
};

}  // namespace

void send_ack(Transport& transport, const Message& m) {
  if (m.ExpectsReply) (void)transport.send(encode_ack(m));  // an acknowledgement is never retried
}

void AckDispatcher::dispatch(const Message& m) { send_ack(*transport_, m); }

void Connection::Core::start() {
  global = std::make_shared<Channel>(words::kGlobalChannelCode, "global", transport,
                                     std::make_shared<GlobalChannelDispatcher>(weak_from_this()),
                                     words::kGlobalFirstIdentifier);
  reader = std::jthread([self = shared_from_this()] {
    self->reader_id.store(std::this_thread::get_id());
    self->read_loop();
  });
  announce_capabilities();
}

void Connection::Core::read_loop() {
  BufferedReader in(transport->stream(), kReadBuffer);
  auto dispatch_guarded = [](const ChannelPtr& ch, auto&& f) {
    try {
      f();
    } catch (const std::exception& ex) {
      // A client's dispatcher threw: the reader goes on with the next message.
      log::error("dtx: dispatcher failed", {{"channel", ch->name()}, {"err", ex.what()}});
    }
  };
  while (!transport->closed()) {
    auto m = read_message_header(in);
    ChannelPtr ch;
    if (m) {
      ch = find_channel(m->ChannelCode);
      if (!ch) ch = global;
    }
    // A piece that joins its assembly next is read straight into its place.
    if (m && m->is_fragment() && !m->is_first_fragment()) {
      if (const auto room = ch->place_piece(*m); !room.empty()) {
        if (auto r = read_full(in, room); !r) {
          close_after_read_error(r.error());
          break;
        }
        dispatch_guarded(ch, [&] { ch->piece_placed(*m); });
        continue;
      }
    }
    if (m) {
      if (auto r = read_message_rest(in, *m); !r) m = fail(std::move(r).error());
    }
    if (!m) {
      close_after_read_error(m.error());
      break;
    }
    dispatch_guarded(ch, [&] { ch->dispatch(std::move(*m)); });
  }
  release_dispatchers();
}

void Connection::Core::close_after_read_error(const Error& e) {
  if (e.is_end_of_stream() || e.text().find(kClosedStreamMarker) != std::string::npos) {
    transport->close_with(connection_closed_error());
  } else {
    transport->close_with(e);
  }
}

void Connection::Core::release_dispatchers() {
  std::vector<ChannelPtr> all;
  {
    std::shared_lock<std::shared_mutex> g(channels_mu);
    for (const auto& [code, ch] : channels) all.push_back(ch);
  }
  for (const auto& ch : all) ch->release_dispatcher();
  if (global) global->release_dispatcher();
  DispatcherPtr old;
  std::unique_lock<std::shared_mutex> g(dispatcher_mu);
  old = std::move(dispatcher);
}

void Connection::Core::close() {
  transport->close_with(std::nullopt);
  // A deadline in the past wakes the reader without touching the stream's
  // state from two tasks; the stream is closed once the reader is out.
  transport->stream().set_read_deadline(Clock::now());
  if (!on_reader()) {
    std::lock_guard<std::mutex> g(close_mu);
    if (reader.joinable()) reader.join();
  }
  // Likewise a writer blocked on a full stream; the stream is closed under
  // the send lock so no write runs beside the close.
  transport->stream().set_write_deadline(Clock::now());
  transport->with_send_lock([&] { transport->stream().close(); });
  release_dispatchers();
}

void Connection::Core::announce_capabilities() {
  Dict caps;
  caps.add(std::string(words::kBlockCompressionCapability), words::kBlockCompressionVersion);
  caps.add(std::string(words::kConnectionCapability), words::kConnectionVersion);
  PrimitiveDictionary aux;
  aux.add_archived_object(caps);
  auto payload = archive(Dynamic(words::kCapabilitiesSelector));
  if (!payload) return;
  (void)global->send(false, MessageType::kMethodInvocation, *payload, aux);  // a lost announcement changes nothing here
}

void Connection::Core::global_dispatch(const Message& m) {
  if (debug_on()) {
    log::debug("dtx: global message",
               {{"type", message_type_name(m.type())},
                {"id", std::to_string(m.Identifier)},
                {"ci", std::to_string(m.ConversationIndex)},
                {"obj", m.Payload.empty() ? std::string("<nil>") : describe_payload_object(m.Payload.front())},
                {"aux", m.Auxiliary.text()}});
  }
  send_ack(*transport, m);
  if (!m.has_payload()) return;
  if (!m.Payload.empty()) {
    const std::string* sel = m.Payload.front().get_if<std::string>();
    const std::string_view selector = sel ? std::string_view(*sel) : std::string_view();
    if (selector == words::kCapabilitiesSelector) {
      announce_capabilities();
      return;
    }
    if (selector == words::kChannelCanceledSelector) {
      handle_fault_notice(m);
      return;
    }
    if (selector == words::kRequestChannelSelector) {
      if (!channel_requests.try_push(m) && debug_on()) {
        log::debug("dtx: channel request dropped", {{"why", "queue full"}, {"id", std::to_string(m.Identifier)}});
      }
      return;
    }
  }
  switch (m.type()) {
    case MessageType::kData:
    case MessageType::kMethodInvocation:
    case MessageType::kResponse:
    case MessageType::kCompressed: connection_dispatch(m); return;
    default: return;  // error replies and unknown types are dropped
  }
}

void Connection::Core::handle_fault_notice(const Message& m) {
  const List& args = m.Auxiliary.arguments();
  if (args.empty()) return;
  const auto code = fault_code(args.front());
  if (!code) {
    if (debug_on()) log::debug("dtx: fault notice without a channel code", {{"type", std::string(args.front().type_name())}});
    return;
  }
  if (*code == 0 || *code > static_cast<std::uint64_t>(INT64_MAX)) return;
  ChannelPtr ch = find_channel(static_cast<std::int64_t>(*code));
  if (!ch) return;
  if (debug_on()) log::debug("dtx: channel canceled", {{"service", ch->name()}, {"code", std::to_string(*code)}});
  ch->set_fault(Error("dtx: channel \"" + ch->name() + "\" canceled by the device", ErrorKind::kRefused));
}

std::unique_ptr<Connection> Connection::open(std::unique_ptr<Stream> stream) {
  auto core = std::make_shared<Core>(std::move(stream));
  core->start();
  return std::unique_ptr<Connection>(new Connection(std::move(core)));
}

Connection::~Connection() {
  core_->close();
  // On the reader (from a dispatcher) the reader is kept until it has ended.
  std::lock_guard<std::mutex> g(core_->close_mu);
  join_thread(core_->reader);
}

Result<void> Connection::send(ByteView bytes) { return core_->transport->send(bytes); }

ChannelPtr Connection::request_channel_identifier(std::string_view service, DispatcherPtr dispatcher,
                                                  const std::vector<ChannelOption>& options) {
  Transport& t = *core_->transport;
  const std::int64_t code = t.with_send_lock([&] { return core_->next_channel_code++; });
  PrimitiveDictionary aux;
  aux.add_int32(code);
  aux.add_archived_object(Dynamic(service));
  const Bytes payload = MUST(archive(Dynamic(words::kRequestChannelSelector)));
  if (debug_on()) log::debug("dtx: channel request", {{"service", std::string(service)}});
  auto reply = core_->global->send_and_wait(Context().with_timeout(t.call_timeout()), true,
                                            MessageType::kMethodInvocation, payload, aux);
  std::optional<Error> failure;
  if (!reply) {
    failure = std::move(reply).error();
  } else if (reply->has_error()) {
    failure = Error("the device refused: " + general_text(reply->Payload.empty() ? Dynamic("<no payload>")
                                                                                   : reply->Payload.front()),
                    ErrorKind::kRefused);
  }
  if (debug_on()) {
    if (failure) {
      log::debug("dtx: channel request failed", {{"service", std::string(service)}, {"err", failure->text()}});
    } else {
      log::debug("dtx: channel granted", {{"service", std::string(service)}});
    }
  }
  ChannelPtr ch = core_->make_channel(code, std::string(service), std::move(dispatcher));
  if (failure) {
    ch->set_fault(Error::wrap("dtx: channel request for \"" + std::string(service) + "\" failed", std::move(*failure)));
  }
  for (const auto& option : options) option(*ch);
  core_->register_channel(ch);
  return ch;
}

void Connection::set_message_dispatcher(DispatcherPtr d) {
  std::unique_lock<std::shared_mutex> g(core_->dispatcher_mu);
  core_->dispatcher = std::move(d);
}

void Connection::dispatch(const Message& m) { core_->connection_dispatch(m); }

ChannelPtr Connection::add_default_channel_receiver(DispatcherPtr d) {
  ChannelPtr ch = core_->make_channel(words::kDefaultChannelCode, std::string(kDefaultChannelName), std::move(d));
  core_->register_channel(ch);
  return ch;
}

Result<ChannelPtr> Connection::for_channel_request(const Context& ctx, DispatcherPtr d) {
  const Transport& t = *core_->transport;
  auto request = core_->channel_requests.pop(ctx, t.closed_token());
  if (!request) return fail(wait_end_error(request.error(), t));
  const List& args = request->Auxiliary.arguments();
  if (args.size() < 2 || !args[1].is<Bytes>()) {
    return fail("dtx: channel request from the device names no channel", ErrorKind::kMalformed);
  }
  const List names = TRY_WRAP(unarchive(args[1].as<Bytes>()), "dtx: channel request from the device");
  if (names.empty() || !names.front().is<std::string>()) {
    return fail("dtx: channel request from the device names no channel", ErrorKind::kMalformed);
  }
  ChannelPtr ch = core_->make_channel(words::kDefaultChannelCode, names.front().as<std::string>(), std::move(d));
  core_->register_channel(ch);
  return ch;
}

void Connection::close() { core_->close(); }
bool Connection::closed() const { return core_->transport->closed(); }
std::stop_token Connection::closed_token() const { return core_->transport->closed_token(); }
std::optional<Error> Connection::err() const { return core_->transport->reason(); }
ChannelPtr Connection::global_channel() const { return core_->global; }
std::shared_ptr<Transport> Connection::transport() const { return core_->transport; }

void Connection::set_call_timeout_ForTesting(std::chrono::nanoseconds d) {
  core_->transport->set_call_timeout(d);
  core_->global->set_timeout_ForTesting(d);
}

}  // namespace tobrin::device::dtx
