// What a call cost the simulated devices, counted on the simulator's side:
// the usbmux connections it accepted and the requests its lockdown,
// diagnostics relay and file service read. The information sheet's figures
// for its test and benchmark.
#pragma once

#include <string>

#include "testing/devsim/simulator.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::services::devices::testing {

struct SheetCost {
  int connections = 0;
  int requests = 0;
};

// Takes its zero when made; cost() is what happened since.
class SheetCostMeter {
 public:
  explicit SheetCostMeter(devsim::Simulator& sim) : sim_(sim), start_(now()) {}

  SheetCost cost() const {
    SheetCost n = now();
    return {n.connections - start_.connections, n.requests - start_.requests};
  }

 private:
  SheetCost now() const {
    SheetCost c{.connections = sim_.accepted_connections()};
    for (const std::string& udid : sim_.attached()) {
      devsim::SimDevice* dev = sim_.device(udid);
      auto& services = dev->extension<devsim::services::DeviceServicesSim>();
      c.requests += dev->lockdown_requests() + services.diagnostics.control.faults.requests() +
                    services.afc_faults.requests();
    }
    return c;
  }

  devsim::Simulator& sim_;
  SheetCost start_;
};

}  // namespace tobrin::services::devices::testing
