// The simulated command session of a device during a backup: the device
// sends its scripted commands ({Command: <text>}, or raw bodies) one after
// another, `interval` apart, and reads the host's reply to each "Marco".
// After the script it either keeps sending "Marco" until the host closes
// (kHold) or hangs up (kHangUp, as a broken session). Without the service
// (SimDevice::services().remove) the host cannot open it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/io.h"

namespace tobrin::devsim::backup {

struct HeartbeatMessage {
  std::string command;       // sent as {Command: command}
  std::optional<Bytes> raw;  // sent as the frame's body instead
};

struct HeartbeatConfig {
  std::vector<HeartbeatMessage> script = {{"Marco", std::nullopt}};
  std::chrono::milliseconds interval{50};
  enum class After { kHold, kHangUp } after = After::kHold;
};

class HeartbeatSim {
 public:
  void configure(HeartbeatConfig c);
  HeartbeatConfig config() const;
  // The "Command" of every reply the host sent, in order.
  std::vector<std::string> replies() const;
  int sessions() const;
  // The device hangs up the session it serves now (before its next message).
  void hang_up();
  bool hung_up() const;

  void add_reply(std::string command);
  void session_started();

 private:
  mutable std::mutex mu_;
  HeartbeatConfig config_;
  std::vector<std::string> replies_;
  int sessions_ = 0;
  bool hang_up_ = false;
};

// Until the script ends, the host hangs up or ctx (the simulator's) ends.
void serve_heartbeat(Stream& conn, HeartbeatSim& sim, const Context& ctx);

}  // namespace tobrin::devsim::backup
