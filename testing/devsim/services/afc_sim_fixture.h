// An AFC client talking to the simulated AFC service over a socket pair,
// the service running on its own thread (test-only).
#pragma once

#include <memory>
#include <thread>

#include "base/net.h"
#include "base/result.h"
#include "device/services/afc_client.h"
#include "testing/devsim/services/afc_server.h"

namespace tobrin::devsim::services {

class AfcSimConnection {
 public:
  AfcSimConnection(AfcTree& tree, Faults& faults) {
    auto [a, b] = MUST(net::socket_pair());
    server_end_ = std::move(b);
    server_ = std::thread([this, &tree, &faults] {
      serve_afc(*server_end_, tree, faults);
      server_end_->close();
    });
    client = std::make_unique<device::services::AfcClient>(std::move(a));
  }
  ~AfcSimConnection() {
    (void)client->close();
    server_.join();
  }
  std::unique_ptr<device::services::AfcClient> client;

 private:
  std::unique_ptr<net::FdStream> server_end_;
  std::thread server_;
};

}  // namespace tobrin::devsim::services
