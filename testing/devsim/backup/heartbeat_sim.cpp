/*
 * Serves the device's side of a command session: it sends the scripted messages at an interval and
 * records the host's replies. serve_heartbeat copies the configuration once, so a later
 * configure() affects later sessions, and passes each message to exchange(), whose false result
 * ends the session. HeartbeatSim guards its state with a mutex, so another thread can read replies
 * or request a hang-up meanwhile.
 */
#include "testing/devsim/backup/heartbeat_sim.h"

#include "device/backup/backup_words.h"
#include "plist/message_codec.h"
#include "plist/plist.h"

namespace tobrin::devsim::backup {

namespace w = device::backup::words;

void HeartbeatSim::configure(HeartbeatConfig c) {
  std::lock_guard lock(mu_);
  config_ = std::move(c);
}
HeartbeatConfig HeartbeatSim::config() const {
  std::lock_guard lock(mu_);
  return config_;
}
std::vector<std::string> HeartbeatSim::replies() const {
  std::lock_guard lock(mu_);
  return replies_;
}
int HeartbeatSim::sessions() const {
  std::lock_guard lock(mu_);
  return sessions_;
}
// The flag is read before each message, so a session sleeping between two messages ends after its
// interval, not at once.
void HeartbeatSim::hang_up() {
  std::lock_guard lock(mu_);
  hang_up_ = true;
}
bool HeartbeatSim::hung_up() const {
  std::lock_guard lock(mu_);
  return hang_up_;
}
void HeartbeatSim::add_reply(std::string command) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(command));
}
void HeartbeatSim::session_started() {
  std::lock_guard lock(mu_);
  ++sessions_;
}

namespace {

// Sends one message; when it is exactly "Marco" reads the host's reply. False
// once the connection is gone.
bool exchange(Stream& conn, HeartbeatSim& sim, const HeartbeatMessage& m) {
  if (sim.hung_up()) return false;
  plist::MessageCodec codec;
  Bytes body;
  if (m.raw) {
    body = *m.raw;
  } else {
    plist::Dictionary d;
    d.add(std::string(w::kHeartbeatCommand), plist::make_string(m.command));
    auto encoded = plist::encode(plist::Value(std::move(d)), plist::EncodeOptions{plist::Format::kXml});
    if (!encoded) return false;
    body = std::move(*encoded);
  }
  if (!codec.write_frame(conn, body)) return false;
  // A raw body is not followed by a read, even if the message's command is "Marco".
  if (m.raw || m.command != w::kHeartbeatMarco) return true;
  conn.set_read_deadline(Clock::now() + std::chrono::seconds(5));
  auto reply = codec.decode(conn);
  // Cleared before the result is looked at, so the five-second limit does not carry over to later
  // reads.
  conn.set_read_deadline(Clock::time_point::max());
  if (!reply) return false;
  // Stays empty when the reply has no readable command, and is recorded all the same, so replies()
  // has one entry per reply received.
  std::string command;
  if (auto v = plist::decode_plist(*reply); v && v->is<plist::Dictionary>())
    if (const auto* c = v->as<plist::Dictionary>().find(w::kHeartbeatCommand); c != nullptr && c->is<plist::String>())
      command = c->as<plist::String>().value;
  sim.add_reply(std::move(command));
  return true;
}

}  // namespace

void serve_heartbeat(Stream& conn, HeartbeatSim& sim, const Context& ctx) {
  sim.session_started();
  HeartbeatConfig c = sim.config();
  for (const auto& m : c.script) {
    if (!exchange(conn, sim, m) || !sleep_for(ctx, c.interval)) return;
  }
  if (c.after == HeartbeatConfig::After::kHangUp) {
    // A reply to a message that wanted none is still on its way: count it too.
    conn.set_read_deadline(Clock::now() + std::chrono::milliseconds(300));
    if (auto extra = plist::MessageCodec().decode(conn)) sim.add_reply("(unexpected)");
    return;
  }
  // Has no raw body, so every turn waits for a reply; a silent host ends the session after five
  // seconds.
  while (exchange(conn, sim, {std::string(w::kHeartbeatMarco), std::nullopt}) && sleep_for(ctx, c.interval)) {
  }
}

}  // namespace tobrin::devsim::backup
