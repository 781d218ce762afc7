#include "services/device_backup/heartbeat.h"

#include "base/log.h"
#include "device/backup/backup_client.h"
#include "device/backup/backup_words.h"
#include "plist/message_codec.h"
#include "plist/plist.h"

namespace tobrin::services::device_backup {

namespace w = device::backup::words;

namespace {

// The "Command" of a message; "" when it is not a dictionary with a string there.
std::string command_of(ByteView body) {
  auto v = plist::decode_plist(body);
  if (!v || !v->is<plist::Dictionary>()) return {};
  const auto* c = v->as<plist::Dictionary>().find(w::kHeartbeatCommand);
  if (c == nullptr || !c->is<plist::String>()) return {};
  return c->as<plist::String>().value;
}

}  // namespace

void backup_command_session(const Context& ctx, const device::Device& device, const std::function<void(int)>& report,
                            const HeartbeatTiming& timing) {
  device::ServiceConnPtr conn;
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    if (ctx.done()) return;
    auto dialled = device.dial(ctx, std::string(w::kHeartbeatServiceName));
    if (dialled) {
      conn = std::move(*dialled);
      break;
    }
    log::warn("backup heartbeat: cannot open the command session",
              {{"attempt", std::to_string(attempt)}, {"error", dialled.error().text()}});
    if (!sleep_for(ctx, timing.retry_wait)) return;
  }
  if (!conn) {
    if (!ctx.done()) report(kSessionNotEstablished);
    return;
  }
  device::ServiceConn* c = conn.get();
  device::backup::ContextWatcher watcher(ctx, [c] { c->close(); });
  auto broken = [&](const Error& e) {
    if (ctx.done()) return;
    log::warn("backup heartbeat: the command session broke", {{"error", e.text()}});
    report(kSessionLost);
  };
  plist::MessageCodec codec;
  plist::Dictionary polo;
  polo.add(std::string(w::kHeartbeatCommand), plist::make_string(std::string(w::kHeartbeatPolo)));
  for (;;) {
    if (ctx.done()) return;
    conn->set_read_deadline(Clock::now() + timing.read_limit);
    auto body = codec.decode(*conn);
    if (!body) return broken(body.error());
    if (command_of(*body) != w::kHeartbeatMarco) continue;
    conn->set_write_deadline(Clock::now() + timing.write_limit);
    if (auto sent = codec.encode(*conn, plist::Value(polo)); !sent) return broken(sent.error());
  }
}

}  // namespace tobrin::services::device_backup
