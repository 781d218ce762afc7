// The device simulator: a usbmux daemon on a Unix socket with simulated
// devices behind it (design: a real peer, not a mock).
//
// The daemon answers ListDevices, Listen (attach and detach events, detach
// with the device number only), Connect (to lockdown on 62078 or to a port
// that StartService opened), Read/Save/DeletePairRecord and ReadBUID. Each
// client connection runs on its own thread; stop() (or the destructor) wakes
// and joins them all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/result.h"
#include "testing/devsim/certs.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"

namespace tobrin::devsim {

// Result numbers the simulated daemon answers besides those of the protocol header.
inline constexpr std::uint32_t kResultBadCommand = 1;

class Simulator {
 public:
  // Makes the host identity and the devices, binds `socket_path` and starts
  // serving; the timeline starts running now.
  static Result<std::unique_ptr<Simulator>> start(const std::string& socket_path, Scenario scenario);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void stop();

  const std::string& socket_path() const { return socket_path_; }
  const HostIdentity& host() const { return host_; }
  // Known devices, attached or not; nullptr when unknown.
  SimDevice* device(const std::string& udid);
  std::vector<std::string> attached() const;

  // Adds a device and attaches it when its config says so.
  Result<SimDevice*> add_device(SimDeviceConfig config);
  // Attaches a known device (a new device number each time) / detaches it;
  // listeners get the event.
  Result<void> attach(const std::string& udid);
  Result<void> detach(const std::string& udid);

  // The pair record matching a device's certificate and the host identity (XML).
  Result<Bytes> pair_record_for(const std::string& udid) const;
  // What the daemon holds now.
  std::optional<Bytes> daemon_pair_record(const std::string& udid) const;
  // Number of clients currently listening for events.
  int listener_count() const;
  // Number of client connections still being served.
  int connection_count() const;
  // Number of client connections accepted since the start.
  int accepted_connections() const { return accepted_.load(); }

 private:
  struct Conn {
    std::unique_ptr<net::FdStream> stream;
    std::jthread thread;
    std::atomic<bool> done{false};
    std::mutex write_mu;
    bool listening = false;  // under Simulator::mu_
  };

  Simulator() = default;
  void accept_loop();
  void serve(Conn& c);
  // Answers one request; returns false when the connection leaves the daemon
  // protocol (a Connect) or fails.
  bool dispatch(Conn& c, std::uint32_t tag, const plist::Dictionary& req);
  void connect_device(Conn& c, std::uint32_t tag, const plist::Dictionary& req);
  void broadcast(const plist::Value& event);
  plist::Dictionary attached_message(const SimDevice& d) const;
  void run_timeline(std::stop_token stop, std::vector<TimelineEvent> timeline);

  std::string socket_path_;
  HostIdentity host_;
  std::unique_ptr<net::Listener> listener_;
  std::jthread accept_thread_;
  std::jthread timeline_thread_;
  std::stop_source stop_;
  Context ctx_;

  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<SimDevice>> devices_;
  std::map<std::string, std::uint32_t> attached_;  // udid -> device number
  std::map<std::string, Bytes> records_;           // the daemon's pair records
  std::uint32_t next_device_id_ = 1;
  std::list<std::unique_ptr<Conn>> conns_;
  bool stopped_ = false;
  std::atomic<int> accepted_{0};
};

}  // namespace tobrin::devsim
