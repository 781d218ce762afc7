// A DTX connection: the protocol of the device's developer-tools service
// over one byte stream. It owns the stream and one reader task, which reads
// message after message and hands each to the channel its code names, or to
// the global channel (code 0) when no channel has that code. Every dispatch
// runs on the reader task, one message at a time: a dispatcher that waits
// holds up the whole connection.
//
// The global channel answers the device's notices: the capabilities notice
// (the host announces again), the fault notice (faults the channel it names,
// by the absolute value of its code), the channel-request notice (queued,
// up to 5, for for_channel_request; a further one while full is dropped).
// Its other messages of types 1, 2, 3 and 0x707 go to the dispatcher
// installed with set_message_dispatcher; messages that expect a reply are
// acknowledged first.
//
// Lifetime and close():
//   - open() starts the reader and announces the host's capabilities
//     (code 0, identifier 5); it cannot fail.
//   - close() closes the stream, which ends the reader, and enters the
//     closed state: waiting calls on every channel end at once with the
//     close reason, later calls fail at once, receive_method_call and
//     for_channel_request end with an error, and every dispatcher is
//     released. err() is empty after a local close; after the device ended
//     the stream it is kConnectionClosed, after a bad message the read or
//     decode error. close() may be called more than once, from any task.
//   - The destructor closes and joins the reader (it may run on the reader
//     task itself, from a dispatcher: the reader then finishes on its own
//     and is joined once it has ended, see base/thread_join.h).
//   - Channels may outlive the connection; their calls then fail.
//
// Thread safety: every method may be called from any task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/queue.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/dtx/transport.h"

namespace tobrin::device::dtx {

// Channel-request notices waiting for for_channel_request.
inline constexpr std::size_t kChannelRequestQueue = 5;

// Applied to a new channel before it is registered.
using ChannelOption = std::function<void(Channel&)>;

class Connection {
 public:
  // Takes ownership of the stream.
  static std::unique_ptr<Connection> open(std::unique_ptr<Stream> stream);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes one encoded message as one write.
  [[nodiscard]] Result<void> send(ByteView bytes);

  // Asks the device for a channel to `service` (codes 1, 2, ... per
  // connection) and waits up to the call limit. Always returns the channel,
  // registered under its code; when the request failed (no answer in time,
  // send failure, an error reply) the channel is faulted with an error that
  // names the service and the cause, so its calls fail at once.
  ChannelPtr request_channel_identifier(std::string_view service, DispatcherPtr dispatcher,
                                        const std::vector<ChannelOption>& options = {});
  // The connection-wide dispatcher (replaces the previous one).
  void set_message_dispatcher(DispatcherPtr dispatcher);
  // Passes a message to the installed dispatcher; dropped when there is none.
  void dispatch(const Message& message);
  // A channel registered under code -1 with a fixed name.
  ChannelPtr add_default_channel_receiver(DispatcherPtr dispatcher);
  // Waits for the device's next channel-request notice and registers its
  // channel under code -1 with the name the device sent. Fails when the
  // context ends, the connection closes, or the notice names no channel.
  [[nodiscard]] Result<ChannelPtr> for_channel_request(const Context& ctx, DispatcherPtr dispatcher);

  void close();
  bool closed() const;
  std::stop_token closed_token() const;
  std::optional<Error> err() const;
  ChannelPtr global_channel() const;
  // The write side the channels share (for AckDispatcher).
  std::shared_ptr<Transport> transport() const;

  // Call limit of channels made from now on (the global channel's too).
  void set_call_timeout_ForTesting(std::chrono::nanoseconds d);

  class Core;

 private:
  explicit Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// Acknowledges every message that expects a reply; nothing else.
class AckDispatcher final : public MessageDispatcher {
 public:
  explicit AckDispatcher(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  void dispatch(const Message& message) override;

 private:
  std::shared_ptr<Transport> transport_;
};

// Queues the channel's messages, keeping the newest when full.
class ChannelMessageQueue final : public MessageDispatcher {
 public:
  explicit ChannelMessageQueue(std::size_t capacity) : messages_(capacity) {}
  void dispatch(const Message& message) override { messages_.push_dropping_oldest(message); }
  BoundedQueue<Message>& messages() { return messages_; }

 private:
  BoundedQueue<Message> messages_;
};

// Sends the acknowledgement when the message expects a reply.
void send_ack(Transport& transport, const Message& message);

}  // namespace tobrin::device::dtx
