// Simulated services of the app, profile and device-tool clients: system log
// relay, streaming app installer, configuration profiles, developer mode,
// location simulation and crash-report mover. Per-device state is
// SimDevice::extension<AppServicesSim>(); every server also runs on any
// Stream (one end of a socket pair in unit tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "plist/value.h"
#include "testing/devsim/services/faults.h"
#include "testing/devsim/services/plist_services.h"

namespace tobrin::devsim::apps {

using services::Faults;
using services::ServiceControl;

struct SyslogSim {
  std::mutex mu;
  std::vector<Bytes> chunks;  // written in order, one write each
  int interval_ms = 0;        // pause before each chunk after the first
  bool hold_open = true;      // after the chunks: wait for the peer to close (else end the stream, as at unplugging)
  int end_after_ms = 0;       // held open: end the stream this long after the chunks all the same (0: never)
  int served = 0;             // connections that got every chunk
};

struct MoverSim {
  std::mutex mu;
  std::vector<Bytes> pieces{Bytes{'p', 'i', 'n', 'g'}};  // the answer, one write per piece
  bool answer = true;                                     // false: say nothing until the peer closes
  int triggered = 0;
  std::function<void()> on_trigger;                       // the move itself, before the answer
};

struct DevModeSim {
  ServiceControl control;  // records requests, scripts raw replies
  std::mutex mu;
  plist::Dictionary reply;  // default {"success": true}
};

struct LocationSim {
  std::mutex mu;
  std::condition_variable arrived;
  struct Command {
    std::uint32_t command = 0;
    std::string latitude, longitude;
  };
  std::vector<Command> received;
  // The service answers nothing: what it has read once `count` commands are
  // in, or after `limit` whatever is there.
  std::vector<Command> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
};

struct ProfileSim {
  ServiceControl control;
  std::mutex mu;
  // Installed profiles by identifier: the payload table entry of each
  // (PayloadDisplayName, PayloadUUID, ...), in install order.
  std::vector<std::pair<std::string, plist::Dictionary>> profiles;
  std::vector<std::string> removal_refused;  // identifiers the device will not remove
};

// One entry of the stream the installer received, as the service checked it.
struct ReceivedEntry {
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  bool folder = false;
  Bytes data;  // kept for entries up to keep_limit bytes
};

struct InstallerSim {
  std::mutex mu;
  // Progress percentages sent after a good stream, then the completion.
  std::vector<std::int64_t> progress{10, 50, 90};
  // Replaces the replies after a good stream: raw writes (use frame()).
  std::optional<std::vector<Bytes>> script;
  bool stall_after_stream = false;  // never answer after the terminator
  int reply_delay_ms = 0;           // pause before each status reply (a slow device)
  std::size_t keep_limit = 1 << 20;
  // What the last transfer brought.
  std::optional<plist::Dictionary> request;
  std::optional<plist::Dictionary> metadata;
  std::vector<ReceivedEntry> entries;
  std::uint64_t bytes = 0;     // data bytes of file entries
  std::string failure;         // why the last stream was refused ("" when accepted)
  bool terminated = false;
  // Called with the accepted entries (e.g. to add the app to the
  // installation proxy's list).
  std::function<void(const std::vector<ReceivedEntry>&)> on_installed;
};

struct AppServicesSim {
  AppServicesSim();
  SyslogSim syslog;
  MoverSim mover;
  DevModeSim dev_mode;
  LocationSim location;
  ProfileSim profiles;
  InstallerSim installer;
  std::once_flag configured;
};

// A profile's payload table entry from its file bytes (a property list with
// PayloadIdentifier, PayloadDisplayName, ...); nullopt when it is none.
std::optional<std::pair<std::string, plist::Dictionary>> parse_profile(ByteView bytes);

void serve_syslog(Stream& conn, SyslogSim& sim);
void serve_mover(Stream& conn, MoverSim& sim);
void serve_dev_mode(Stream& conn, DevModeSim& sim);
void serve_location(Stream& conn, LocationSim& sim);
void serve_profiles(Stream& conn, ProfileSim& sim);
void serve_installer(Stream& conn, InstallerSim& sim);

}  // namespace tobrin::devsim::apps
