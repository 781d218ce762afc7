// Simulated services that keep their state in a device extension: the state
// is made and configured (from the scenario) once per device, on first use,
// and each connection's handler serves on it. Test code only.
#pragma once

#include <memory>
#include <mutex>

#include "testing/devsim/device.h"
#include "testing/devsim/service.h"

namespace tobrin::devsim::services {

// `State` has a `std::once_flag configured`; `configure(device, state)` runs
// once per device, before the first caller gets the state.
template <class State, auto Configure>
State& configured_state(SimDevice& device) {
  auto& st = device.extension<State>();
  std::call_once(st.configured, [&] { Configure(device, st); });
  return st;
}

// A service answering StartService with `tls`, whose handler runs
// `serve(stream, state)` on the device's `State` (from `Get(device)`).
template <auto Get, class Serve>
ServiceSpec state_spec(Serve serve, bool tls = false) {
  return ServiceSpec{.tls = tls, .factory = [serve](SimDevice&) -> std::unique_ptr<ServiceHandler> {
                       return std::make_unique<FunctionHandler>(
                           [serve](ServiceSession& s) { serve(s.stream, Get(s.device)); });
                     }};
}

}  // namespace tobrin::devsim::services
