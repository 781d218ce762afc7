// The simulated AFC service: answers AFC requests on one connection from an
// AfcTree. Handles (with their positions and locks) belong to the
// connection and are released when it ends.
#pragma once

#include "base/io.h"
#include "testing/devsim/services/afc_tree.h"
#include "testing/devsim/services/faults.h"

namespace tobrin::devsim::services {

// Serves until the peer closes, the stream fails, or a fault ends it.
void serve_afc(Stream& conn, AfcTree& tree, Faults& faults);

// Reads and drops everything until the peer closes: the stall fault.
void stall_until_closed(Stream& conn);

}  // namespace tobrin::devsim::services
