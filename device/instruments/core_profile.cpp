/*
 * Runs a core-profile trace over one channel and passes what the device sends to subscribers. The
 * constructor wires a single dispatcher to both the connection and the channel, configure() sends
 * the trace settings, and start() sends the preparation and the start call. Subscribers attach
 * through receive() to that same dispatcher, whose queues are tied to the connection's closed
 * token.
 */
#include "device/instruments/core_profile.h"

#include <uuid/uuid.h>

#include "device/instruments/instruments_words.h"

namespace tobrin::device::instruments {

namespace {

// Version 4 (random), lower-case 8-4-4-4-12.
std::string random_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of text plus the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace

class CoreProfileSession::Dispatcher final : public dtx::MessageDispatcher {
 public:
  explicit Dispatcher(std::stop_token closed) : subscribers(kCoreProfileQueue, std::move(closed)) {}
  void dispatch(const dtx::Message& message) override {
    // A message with an empty payload is dropped here, so subscribers can count on at least one
    // object.
    if (!message.Payload.empty()) subscribers.publish(CoreProfileMessage{message.Payload});
  }
  Subscribers<CoreProfileMessage> subscribers;
};

dtx::Dict core_profile_config(const std::optional<std::vector<std::uint64_t>>& codes, std::string uuid) {
  dtx::List kdf2;
  if (codes) {
    for (std::uint64_t c : *codes) kdf2.emplace_back(c);
  } else {
    for (std::uint64_t c : words::kDefaultTraceCodes) kdf2.emplace_back(c);
  }
  dtx::Dict trace;
  trace.add(std::string(words::kTraceCodesKey), std::move(kdf2));
  trace.add(std::string(words::kTraceKindKey), words::kTraceKind);
  trace.add(std::string(words::kTraceUuidKey), std::move(uuid));
  dtx::Dict config;
  config.add(std::string(words::kRecordPriorityKey), words::kRecordPriority);
  // The trace dictionary travels as the single element of a list, not directly under the key.
  config.add(std::string(words::kTraceConfigKey), dtx::List{dtx::Dynamic(std::move(trace))});
  config.add(std::string(words::kUpdateRateKey), words::kCoreProfileUpdateRate);
  return config;
}

CoreProfileSession::CoreProfileSession(InstrumentsConnection& conn)
    : dispatcher_(std::make_shared<Dispatcher>(conn.conn().closed_token())) {
  // Set before the channel is requested, so the connection's own messages already have this
  // dispatcher when the channel opens.
  conn.conn().set_message_dispatcher(dispatcher_);
  channel_ = conn.request_channel(words::kCoreProfileChannel, dispatcher_);
}

Result<void> CoreProfileSession::configure(const std::optional<std::vector<std::uint64_t>>& codes) {
  return channel_->method_call_async(words::kSetConfigSelector, {dtx::Dynamic(core_profile_config(codes, random_uuid()))});
}

Result<void> CoreProfileSession::start() {
  // If the preparation cannot be sent, TRY returns its error and the start call is not made.
  TRY(channel_->method_call_async(words::kCoreProfilePrepareSelector));
  return channel_->method_call_async(words::kStartSelector);
}

SubscriberQueue<CoreProfileMessage> CoreProfileSession::receive(const Context& ctx) {
  return dispatcher_->subscribers.subscribe(ctx);
}

}  // namespace tobrin::device::instruments
