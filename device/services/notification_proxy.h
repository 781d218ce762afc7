// Client of the device's notification proxy: posts notifications by name and
// runs one background reader that drains what the device sends (relayed
// notifications wake the waiter registered for their name; the service-ended
// command stops the reader).
//
// close() marks the client closed, sends the closing command, gives the
// reader at most 250 ms to read the device's answer (a read deadline), joins
// it and closes the connection. The destructor does the same when close() was not called. The
// reader never reports to a caller: terminal_error() tells why it stopped,
// once reader_done() is true (empty after end of stream or a close).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/notification_proxy_words.h"
#include "device/services/open_service.h"

namespace tobrin::device::services {

extern const ErrorId kNotificationServiceEnded;

class NotificationProxyClient {
 public:
  // Starts the reader on the connection at once; nothing is sent.
  explicit NotificationProxyClient(std::unique_ptr<Stream> conn);
  static Result<std::unique_ptr<NotificationProxyClient>> open(const Context& ctx, const Device* device) {
    return open_client<NotificationProxyClient>(ctx, device, "notification proxy",
                                                notification_proxy::kServiceName);
  }
  ~NotificationProxyClient();
  NotificationProxyClient(const NotificationProxyClient&) = delete;
  NotificationProxyClient& operator=(const NotificationProxyClient&) = delete;

  // Sends one post command (no "Name" when `name` is empty); waits for no
  // answer. An ended ctx sends nothing; the write is bounded by its deadline.
  Result<void> post(const Context& ctx, std::string_view name);
  // Idempotent: the first call closes, later calls return success at once.
  void close();

  // Registers a one-shot waiter for `name` (at most one per name) and waits
  // until the device relays that notification, the reader stops, or ctx ends.
  Result<void> wait_for(const Context& ctx, const std::string& name);
  // Blocks until the reader has stopped or ctx ends; true when it stopped.
  bool wait_reader_done(const Context& ctx);
  // Why the reader stopped; valid once it has.
  std::optional<Error> terminal_error() const;

 private:
  void read_loop();
  void signal_waiter(const std::string& name);
  bool is_closed() const;

  std::unique_ptr<Stream> conn_;
  std::mutex write_mu_;
  mutable std::mutex state_mu_;
  std::condition_variable_any state_cv_;
  std::map<std::string, bool> waiters_;  // name -> fired
  bool closed_ = false;
  bool done_ = false;
  std::optional<Error> terminal_error_;
  std::jthread reader_;
};

}  // namespace tobrin::device::services
