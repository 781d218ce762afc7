// Per-device state of the simulated device services, kept as the device's
// extension: SimDevice::extension<DeviceServicesSim>(). Tests reach it there
// to change content, read what was received, script replies or set faults.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/devsim/services/afc_tree.h"
#include "testing/devsim/services/faults.h"
#include "testing/devsim/services/plist_services.h"

namespace tobrin::devsim::services {

struct DeviceServicesSim {
  DeviceServicesSim();

  AfcTree afc;             // the media file system of the AFC service
  Faults afc_faults;
  AfcTree crash_reports;   // the tree of the crash-report copy service
  // Power-log archives the device holds outside the share: each trigger of the
  // crash-report mover moves them (path in the share → bytes) into it.
  struct Archives {
    std::mutex mu;
    std::vector<std::pair<std::string, Bytes>> pending;
    int moves = 0;        // mover triggers seen
    bool repeat = false;  // copied instead of moved: every trigger brings them again (benchmarks)
  } powerlog_archives;
  void add_powerlog_archive(std::string share_path, Bytes data);
  // The mover's work: every pending archive appears in the share.
  void move_powerlog_archives();
  Faults crash_report_faults;
  std::atomic<int> crash_report_connections{0};  // connections the copy service has taken
  InstallationProxySim installation_proxy;
  SpringboardSim springboard;
  DiagnosticsSim diagnostics;
  NotificationSim notification_proxy;

  std::once_flag configured;  // the scenario's settings are applied once
};

}  // namespace tobrin::devsim::services
