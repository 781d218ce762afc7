// The backup client against the in-process simulator: one simulated device,
// a host folder of its own, and the simulated backup service's script and
// verdict.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "device/backup/backup_client.h"
#include "device/backup/testing/link_test_util.h"
#include "device/testing/sim_fixture.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/device.h"
#include "testing/devsim/services/device_services.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup::testing {

using devsim::backup::BackupSim;
using devsim::backup::SimFile;
using devsim::backup::Step;
using devsim::backup::StepKind;

inline Context soon() { return Context().with_timeout(std::chrono::seconds(20)); }

struct BackupSimFixture {
  device::testing::SimFixture fx;
  test_util::TempDir root;
  DevicePtr device;

  BackupSimFixture() {
    auto devices = MUST(fx.manager().list());
    device = devices.at(0);
    device->properties.name = "Test iPhone";
    device->properties.product_type = "iPhone15,2";
    device->properties.product_version = "17.5.1";
    device->properties.build_version = "21F90";
    device->properties.serial_number = "F2LXK0ABCDEF";
  }
  devsim::SimDevice& sim_device() { return *fx.sim().device(device->udid); }
  BackupSim& sim() { return sim_device().extension<BackupSim>(); }
  devsim::services::DeviceServicesSim& services() { return sim_device().extension<devsim::services::DeviceServicesSim>(); }
  void script(std::string request, std::vector<Step> steps, std::int64_t hello_code = 0) {
    devsim::backup::BackupSimConfig c;
    c.hello_code = hello_code;
    c.scripts[std::move(request)] = std::move(steps);
    sim().configure(std::move(c));
  }
  std::unique_ptr<BackupClient> open(const Context& ctx = soon()) {
    auto c = MUST(BackupClient::open(ctx, device, root.path()));
    c->set_sync_lock_options_ForTesting({50, std::chrono::milliseconds(1)});
    return c;
  }
  std::filesystem::path folder() const { return std::filesystem::path(root.path()) / device->udid; }
  std::string udid() const { return device->udid; }
};

inline Step final_step(std::int64_t code = 0, std::string description = {}) {
  Step s;
  s.kind = StepKind::kFinal;
  s.code = code;
  s.description = std::move(description);
  return s;
}

// True when /usr/bin/python3's hashlib finds every (path, sha256) pair.
inline bool hashlib_agrees(const test_util::TempDir& dir,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  std::string list = dir.file("hashes.txt");
  {
    std::ofstream out(list);
    for (const auto& [path, sha] : files) out << sha << " " << path << "\n";
  }
  return python_accepts(list,
                        "import hashlib,sys\n"
                        "bad=[l for l in open(sys.argv[1]) if hashlib.sha256(open(l.split(' ',1)[1].strip(),'rb').read())"
                        ".hexdigest()!=l.split(' ',1)[0]]\n"
                        "sys.exit(1 if bad else 0)");
}

// Temporaries of received files left anywhere below `dir`.
inline std::size_t leftover_temporaries(const std::filesystem::path& dir) {
  std::size_t n = 0;
  if (!std::filesystem::exists(dir)) return 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    n += e.path().filename().string().find(".tobrin-") != std::string::npos;
  return n;
}

}  // namespace tobrin::device::backup::testing
