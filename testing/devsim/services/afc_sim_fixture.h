// An AFC client talking to the simulated AFC service over a socket pair,
// the service running on its own thread (test-only).
#pragma once

#include "device/services/afc_client.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/sim_connection.h"

namespace tobrin::devsim::services {

class AfcSimConnection : public SimConnection<device::services::AfcClient> {
 public:
  AfcSimConnection(AfcTree& tree, Faults& faults)
      : SimConnection([&tree, &faults](Stream& s) { serve_afc(s, tree, faults); }) {}
};

}  // namespace tobrin::devsim::services
