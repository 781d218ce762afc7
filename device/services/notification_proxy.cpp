#include "device/services/notification_proxy.h"

#include "device/services/notification_proxy_words.h"
#include "plist/message_codec.h"
#include "plist/record.h"

namespace tobrin::device::services {

namespace np = notification_proxy;

const ErrorId kNotificationServiceEnded{"notification proxy: the device ended the service"};

namespace {
constexpr auto kCloseGrace = std::chrono::milliseconds(250);
}  // namespace

namespace {
struct Message {
  std::string command;
  std::string name;
  static constexpr auto plist_fields() {
    return std::tuple{plist::field(np::kCommand, &Message::command),
                      plist::field(np::kName, &Message::name, plist::kOmitEmpty)};
  }
};
}  // namespace

NotificationProxyClient::NotificationProxyClient(std::unique_ptr<Stream> conn) : conn_(std::move(conn)) {
  reader_ = std::jthread([this] { read_loop(); });
}

NotificationProxyClient::~NotificationProxyClient() {
  close();
  if (reader_.joinable()) reader_.join();
}

bool NotificationProxyClient::is_closed() const {
  std::lock_guard lock(state_mu_);
  return closed_;
}

void NotificationProxyClient::read_loop() {
  std::optional<Error> why;
  for (;;) {
    auto body = plist::MessageCodec().decode(*conn_);
    if (!body) {
      if (!body.error().is_end_of_stream() && !is_closed()) why = std::move(body).error();
      break;
    }
    Message m;
    if (auto d = plist::decode_plist(*body, m); !d) {
      why = Error::wrap("notification proxy: undecodable message", std::move(d).error());
      break;
    }
    if (m.command == np::kRelayNotification) {
      signal_waiter(m.name);
    } else if (m.command == np::kProxyDeath) {
      why = Error(kNotificationServiceEnded);
      break;
    }
  }
  std::lock_guard lock(state_mu_);
  terminal_error_ = std::move(why);
  done_ = true;
  state_cv_.notify_all();
}

void NotificationProxyClient::signal_waiter(const std::string& name) {
  std::lock_guard lock(state_mu_);
  auto it = waiters_.find(name);
  if (it != waiters_.end() && !it->second) {
    it->second = true;
    state_cv_.notify_all();
  }
}

Result<void> NotificationProxyClient::post(const Context& ctx, std::string_view name) {
  TRY(ctx.check());
  std::lock_guard lock(write_mu_);
  // Only the write deadline: the reader owns the read side.
  conn_->set_write_deadline(ctx.deadline());
  auto r = plist::MessageCodec().encode(*conn_, Message{std::string(np::kPostNotification), std::string(name)});
  conn_->set_write_deadline(Clock::time_point::max());
  return r;
}

void NotificationProxyClient::close() {
  {
    std::lock_guard lock(state_mu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard lock(write_mu_);
    conn_->set_write_deadline(Clock::now() + std::chrono::seconds(2));
    // A device that cannot take the closing command is closed all the same.
    (void)plist::MessageCodec().encode(*conn_, Message{std::string(np::kShutdown), {}});
  }
  // The device answers the closing command with the service-ended command;
  // the reader gets a short grace to record it, then its read times out.
  // It is joined before the connection closes: it must not be inside a read
  // (or a TLS record) of the connection while that is torn down.
  conn_->set_read_deadline(Clock::now() + kCloseGrace);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  conn_->close();
}

Result<void> NotificationProxyClient::wait_for(const Context& ctx, const std::string& name) {
  std::unique_lock lock(state_mu_);
  auto [it, fresh] = waiters_.emplace(name, false);
  if (!fresh && it->second) it->second = false;
  auto ready = [&] { return it->second || done_; };
  bool ok = ctx.has_deadline() ? state_cv_.wait_until(lock, ctx.token(), ctx.deadline(), ready)
                               : state_cv_.wait(lock, ctx.token(), ready);
  bool fired = it->second;
  waiters_.erase(it);
  if (fired) return {};
  if (!ok) return ctx.check().has_value() ? fail(deadline_error()) : ctx.check();
  return fail("notification proxy: the reader stopped before " + name + " arrived");
}

bool NotificationProxyClient::wait_reader_done(const Context& ctx) {
  std::unique_lock lock(state_mu_);
  auto ready = [&] { return done_; };
  return ctx.has_deadline() ? state_cv_.wait_until(lock, ctx.token(), ctx.deadline(), ready)
                            : state_cv_.wait(lock, ctx.token(), ready);
}

std::optional<Error> NotificationProxyClient::terminal_error() const {
  std::lock_guard lock(state_mu_);
  return terminal_error_;
}

}  // namespace tobrin::device::services
